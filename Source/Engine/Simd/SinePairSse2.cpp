// The LFO sine pair for any x86-64 processor (SSE2, two doubles per vector).
#define KAVREL_SINE_LANES 2
#define KAVREL_SINE_FUNCTION kavrelSinePairSse2
#include "SinePairKernel.h"
