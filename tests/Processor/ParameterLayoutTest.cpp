#include "Processor/KavrelModAudioProcessor.h"

#include <gtest/gtest.h>

TEST (ParameterLayout, Builds)
{
    KavrelModAudioProcessor processor;
    EXPECT_EQ (processor.getParameters().size(), 4);
}
