// The LFO sine pair for processors with AVX2 and FMA (four doubles per vector); this file alone is
// built with -mavx2 -mfma and is only called after a run-time check. Fused multiply-adds appear
// only in the sine polynomial, never in the phase arithmetic that must match the scalar LFO.
#define KAVREL_SINE_LANES 4
#define KAVREL_SINE_FUNCTION kavrelSinePairAvx2
#include "SinePairKernel.h"
