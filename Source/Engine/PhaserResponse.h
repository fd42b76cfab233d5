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

private:
    double sampleRate;
    double a;
    double feedback;
    double mix;
    double loCutCoefficient;
    int stages;
};
