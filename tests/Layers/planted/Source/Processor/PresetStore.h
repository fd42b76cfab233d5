#pragma once

// The processor may not include its format wrappers.
#include "Vst3/Factory.h"
