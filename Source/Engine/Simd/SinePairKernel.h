// The body of the vectorised LFO sine pair, compiled once per instruction set (SinePairSse2.cpp,
// SinePairAvx2.cpp) with KAVREL_SINE_LANES and KAVREL_SINE_FUNCTION set. Everything here has
// internal linkage and uses no library headers, so no inline function built for a wider
// instruction set can leak into code that runs on a plain x86-64 processor.
//
// For each phase p (cycles) it gives (float) sin (2π · frac (p)) and (float) sin (2π · frac (p + offset)),
// where frac (p) = p − floor (p) and the product 2π · frac (p) are formed exactly as the scalar LFO
// forms them. The sine itself is a reduction by π in three parts (Cody-Waite) and the Taylor
// polynomial to the 19th power on [−π/2, π/2]: a few double ulps of error. The result is then
// rounded to float. When the double lies within 1024 double ulps of a float rounding boundary,
// where libm's sine might round the other way, the function says so and the caller takes the
// scalar path for that run (about one run in two thousand); so the float values are always
// exactly the scalar LFO's.

#ifndef KAVREL_SINE_LANES
#error "define KAVREL_SINE_LANES and KAVREL_SINE_FUNCTION before including"
#endif

#if defined(__AVX__)
#include <immintrin.h> // only always-inline intrinsics, nothing with external linkage
#endif

namespace
{
    constexpr int lanes = KAVREL_SINE_LANES;

    typedef double VecD __attribute__ ((vector_size (lanes * 8)));
    typedef long long VecI __attribute__ ((vector_size (lanes * 8)));
    typedef unsigned int VecU32 __attribute__ ((vector_size (lanes * 8))); // two per double
    typedef int VecMask __attribute__ ((vector_size (lanes * 8)));
    typedef int VecI32 __attribute__ ((vector_size (lanes * 4))); // one per double
    typedef float VecF __attribute__ ((vector_size (lanes * 4)));

    inline VecD splat (double v) { return VecD {} + v; }

    inline VecD loadD (const double* p)
    {
        VecD v;
        __builtin_memcpy (&v, p, sizeof v);
        return v;
    }

    inline void storeF (float* p, VecF v) { __builtin_memcpy (p, &v, sizeof v); }

    // a · b + c; fused where the build has FMA. Only the polynomial uses it: its result need only
    // be close (the float rounding check makes the output exact), while the phase arithmetic
    // before it must round exactly as the scalar LFO's does.
    inline VecD madd (VecD a, VecD b, VecD c)
    {
#if defined(__FMA__)
        return (VecD) _mm256_fmadd_pd ((__m256d) a, (__m256d) b, (__m256d) c);
#else
        return a * b + c;
#endif
    }

    // floor (p) for 0 <= p < 2^31.
    inline VecD floorOf (VecD p)
    {
#if defined(__AVX__)
        return (VecD) _mm256_floor_pd ((__m256d) p);
#else
        return __builtin_convertvector(__builtin_convertvector(p, VecI32), VecD);
#endif
    }

    // The float of sin (2π · frac (p)) for 0 <= p < 2^31; `ambiguous` collects the lanes that lie
    // too close to a float rounding boundary.
    inline VecF lfoSine (VecD p, VecMask& ambiguous)
    {
        const auto f = p - floorOf (p);
        const auto x = splat (6.283185307179586) * f;

        // q = nearest (2f), x / π up to rounding; the 1.5 · 2^52 shift leaves q in the low bits.
        const auto shift = splat (6755399441055744.0);
        const auto shifted = (f + f) + shift;
        const auto q = shifted - shift;

        // r = x − qπ in three parts (q times the first two is exact), |r| <= π/2.
        auto r = x - q * splat (3.1415926534682512);
        r = r - q * splat (1.2154201012607932e-10);
        r = r - q * splat (4.044532497591901e-21);

        // The polynomial in z = r² by Estrin's scheme, to keep the dependency chain short.
        const auto z = r * r;
        const auto z2 = z * z;
        const auto z4 = z2 * z2;
        const auto a0 = madd (z, splat (0.008333333333333333), splat (-0.16666666666666666));
        const auto a1 = madd (z, splat (2.7557319223985893e-06), splat (-0.0001984126984126984));
        const auto a2 = madd (z, splat (1.6059043836821613e-10), splat (-2.505210838544172e-08));
        const auto a3 = madd (z, splat (2.8114572543455206e-15), splat (-7.647163731819816e-13));
        const auto b0 = madd (z2, a1, a0);
        const auto b1 = madd (z2, a3, a2);
        const auto poly = madd (z4 * z4, splat (-8.22063524662433e-18), madd (z4, b1, b0));
        const auto sr = madd (r * z, poly, r);

        // sin (x) = (−1)^q · sin (r).
        const auto s = (VecD) ((VecI) sr ^ ((VecI) shifted << 63));

        // The 29 mantissa bits a float drops sit in the low 32-bit half of each double: ambiguous
        // within 1024 of the halfway pattern 2^28. The high halves are masked to 0, which lies
        // outside the window.
        const auto dropped = ((VecU32) s & (VecU32) (VecI {} + 0x1fffffffLL)) - (0x10000000u - 1024u);
        ambiguous |= (VecMask) (dropped < 2048u);
        return __builtin_convertvector(s, VecF);
    }
}

// phases: n values in [0, 2^31) (n a multiple of the lane count; the caller pads). Writes n floats
// to each of left and right. Returns false when any value may differ from the scalar LFO's.
bool KAVREL_SINE_FUNCTION (const double* phases, int n, double offset, float* left, float* right)
{
    VecMask ambiguous {};
    const auto off = splat (offset);

    // Two vectors per step, so four independent chains are in flight.
    int i = 0;

    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        const auto p0 = loadD (phases + i);
        const auto p1 = loadD (phases + i + lanes);
        const auto l0 = lfoSine (p0, ambiguous);
        const auto l1 = lfoSine (p1, ambiguous);
        const auto r0 = lfoSine (p0 + off, ambiguous);
        const auto r1 = lfoSine (p1 + off, ambiguous);
        storeF (left + i, l0);
        storeF (left + i + lanes, l1);
        storeF (right + i, r0);
        storeF (right + i + lanes, r1);
    }

    for (; i < n; i += lanes)
    {
        const auto p = loadD (phases + i);
        storeF (left + i, lfoSine (p, ambiguous));
        storeF (right + i, lfoSine (p + off, ambiguous));
    }

    int any = 0;

    for (int k = 0; k < lanes * 2; ++k)
        any |= ambiguous[k];

    return any == 0;
}
