// The LFO sine pair for processors with AVX2 (four doubles per vector); this file alone is built
// with -mavx2 and is only called after a run-time check. No fused multiply-add: the results must
// round exactly like the SSE2 build.
#define KAVREL_SINE_LANES 4
#define KAVREL_SINE_FUNCTION kavrelSinePairAvx2
#include "SinePairKernel.h"
