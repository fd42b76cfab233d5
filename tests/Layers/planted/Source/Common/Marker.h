#pragma once

// A lower layer reaching up: Common may not include Processor.
#include "Processor/PresetStore.h"
