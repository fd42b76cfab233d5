/* MinGW-w64's own sin and cos use the x87 fsin and fcos instructions, whose argument reduction
   carries too few bits of pi: near multiples of pi their results are off by many ulps (sin of
   2 pi k comes out as about 1.2246063e-16 instead of 1.2246468e-16). The engine's vector sine and
   its checks rely on a libm accurate to well under 1024 ulps. These take the system C runtime's
   (msvcrt.dll) functions instead, the ones an MSVC build would use. Linked into every Windows
   binary of the project. */

extern double (*__imp_sin) (double);
extern double (*__imp_cos) (double);

double sin (double x)
{
    return __imp_sin (x);
}

double cos (double x)
{
    return __imp_cos (x);
}
