/*
 * Switches to the scratch home before GoogleTest starts, so the tests run with it.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    kavrel::test::useScratchHome();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
