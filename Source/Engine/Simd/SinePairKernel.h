// The body of the vectorised LFO sine pair, compiled once per instruction set (SinePairSse2.cpp,
// SinePairAvx2.cpp) with KAVREL_SINE_LANES and KAVREL_SINE_FUNCTION set. Everything here has
// internal linkage and uses no library headers, so no inline function built for a wider
// instruction set can leak into code that runs on a plain x86-64 processor.
//
// For each phase p (cycles) it gives (float) sin (2π · frac (p)) and (float) sin (2π · frac (p + offset)),
// where frac (p) = p − floor (p) and the product 2π · frac (p) are formed exactly as the scalar LFO forms
// them. The sine itself is a Cody-Waite reduction by π/2 and the fdlibm kernels (error about 1 ulp
// in double). The result is then rounded to float; when the double lies so close to a float
// rounding boundary (within 8 double ulps) that the libm sine might round the other way, the
// function reports it and the caller takes the scalar path for that run, so the float values are
// always exactly those of the scalar LFO.

#ifndef KAVREL_SINE_LANES
#error "define KAVREL_SINE_LANES and KAVREL_SINE_FUNCTION before including"
#endif

namespace
{
constexpr int lanes = KAVREL_SINE_LANES;

typedef double VecD __attribute__ ((vector_size (lanes * 8)));
typedef long long VecI __attribute__ ((vector_size (lanes * 8)));
typedef float VecF __attribute__ ((vector_size (lanes * 4)));
typedef int VecMask __attribute__ ((vector_size (lanes * 4)));

inline VecD splat (double v)
{
    return VecD{} + v;
}

inline VecD loadD (const double* p)
{
    VecD v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

inline void storeF (float* p, VecF v)
{
    __builtin_memcpy (p, &v, sizeof v);
}

// floor for |p| < 2^51: round to nearest through the 2^52 shift, then step down if above.
inline VecD floorOf (VecD p)
{
    const auto shift = splat (4503599627370496.0);
    auto t = (p + shift) - shift;
    return t - (VecD) ((VecI) (t > p) & (VecI) splat (1.0));
}

inline VecD selectD (VecI mask, VecD a, VecD b)
{
    return (VecD) (((VecI) a & mask) | ((VecI) b & ~mask));
}

// sin (x) for 0 <= x < 2π (any finite x of modest size works).
inline VecD sine (VecD x)
{
    // q = nearest (x · 2/π); the 1.5 · 2^52 shift leaves q in the low mantissa bits.
    const auto shift = splat (6755399441055744.0);
    const auto shifted = x * splat (6.36619772367581382433e-01) + shift;
    const auto q = shifted - shift;
    const auto quadrant = (VecI) shifted;

    // x − q·π/2 in three parts: the first two are short enough that q times them is exact.
    auto r = x - q * splat (1.57079632673412561417e+00);
    r = r - q * splat (6.07710050630396597660e-11);
    r = r - q * splat (2.02226624879595063154e-21);

    const auto z = r * r;
    const auto w = z * z;

    // fdlibm __kernel_sin (tail 0).
    const auto sr = splat (8.33333333332248946124e-03) + z * (splat (-1.98412698298579493134e-04) + z * splat (2.75573137070700676789e-06)) + z * w * (splat (-2.50507602534068634195e-08) + z * splat (1.58969099521155010221e-10));
    const auto s = r + (z * r) * (splat (-1.66666666666666324348e-01) + z * sr);

    // fdlibm __kernel_cos (tail 0).
    const auto cr = z * (splat (4.16666666666666019037e-02) + z * (splat (-1.38888888888741095749e-03) + z * splat (2.48015872894767294178e-05))) + w * w * (splat (-2.75573143513906633035e-07) + z * (splat (2.08757232129817482790e-09) + z * splat (-1.13596475577881948265e-11)));
    const auto hz = splat (0.5) * z;
    const auto one = splat (1.0);
    const auto wc = one - hz;
    const auto c = wc + (((one - wc) - hz) + z * cr);

    const VecI odd = (quadrant & 1) != 0;
    const auto value = selectD (odd, c, s);
    const auto negate = (quadrant & 2) << 62;
    return (VecD) ((VecI) value ^ negate);
}

inline VecF toFloat (VecD v)
{
    return __builtin_convertvector(v, VecF);
}

// The float of sin (2π · frac (p)); `ambiguous` collects lanes where libm might round otherwise.
inline VecF lfoSine (VecD p, VecMask& ambiguous)
{
    const auto f = p - floorOf (p);
    const auto s = sine (splat (6.283185307179586) * f);

    // 8 to 16 double ulps of s on either side.
    const auto magnitude = (VecD) ((VecI) s & ~(VecI) splat (-0.0));
    const auto e = magnitude * splat (0x1.0p-49);
    ambiguous |= (VecMask) (toFloat (s - e) != toFloat (s + e));
    return toFloat (s);
}
} // namespace

// phases: n values (n a multiple of the lane count; the caller pads). Writes n floats to each of
// left and right. Returns false when any value may differ from the scalar LFO's.
bool KAVREL_SINE_FUNCTION (const double* phases, int n, double offset, float* left, float* right)
{
    VecMask ambiguous{};
    const auto off = splat (offset);

    for (int i = 0; i < n; i += lanes)
    {
        const auto p = loadD (phases + i);
        storeF (left + i, lfoSine (p, ambiguous));
        storeF (right + i, lfoSine (p + off, ambiguous));
    }

    int any = 0;

    for (int k = 0; k < lanes; ++k)
        any |= ambiguous[k];

    return any == 0;
}
