#pragma once

// Magnitude response of the phaser (all-pass chain, feedback, mix and the dry lo-cut band) for a
// fixed centre frequency; the graph draws its notch curve from this. Plain value. [any thread]
class PhaserResponse
{
public:
    // centreHz: all-pass centre, Hz; stages: all-pass count; mix 0..1; feedback −0.95..0.95;
    // loCutHz: dry low band below this, Hz (1 or less means off).
    PhaserResponse (double centreHz, int stages, float mix, float feedback, double sampleRate, double loCutHz);

    // Gain at frequencyHz in dB, floored at −120 dB; 0 at or outside 0 Hz and Nyquist.
    float magnitudeDb (double frequencyHz) const;

    // A frequency as the point on the unit circle the model is evaluated at. Callers drawing
    // several responses at the same frequencies compute these once and reuse them.
    struct Point
    {
        double re = 1.0, im = 0.0; // e^(−jw)
        bool inBand = false;       // strictly between 0 Hz and Nyquist
    };

    static Point pointAt (double frequencyHz, double sampleRate);

    // Squared linear gain at a point (1 outside the band or with no stages), not floored.
    double power (Point) const;

    // power() of count points into out, bit for bit the same values, four points per vector step
    // with AVX2 where kavrel::engine::useAvx2Kernels(), else two.
    void powers (const Point* points, int count, double* out) const;

    // A squared gain in dB with the −120 dB floor of magnitudeDb; monotonic in power.
    static float powerToDb (double power);

private:
    double sampleRate;
    double a;
    double feedback;
    double mix;
    double loCutCoefficient;
    int stages;
};
