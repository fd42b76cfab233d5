// DaisySP peers, two mono voices per stereo frame, at the benchmark's common settings. Built only
// when CMake found the DaisySP source folder (KAVREL_DAISYSP_DIR); otherwise no rows.

#include "BenchSupport.h"

#if KAVREL_HAVE_DAISYSP

#include "Effects/chorus.h"
#include "Effects/flanger.h"
#include "Effects/phaser.h"
#include "Effects/tremolo.h"

#include <memory>

namespace
{
    using namespace kavrel::bench;

    // One voice per channel, right LFO started a quarter cycle later where the module allows it.
    template <typename Voice, typename Setup>
    void runStereo (benchmark::State& state, Setup&& setup)
    {
        auto voices = std::make_unique<Voice[]> (2); // DaisySP keeps its delay lines inside the object

        for (size_t c = 0; c < 2; ++c)
        {
            // Init comes before setup because it resets the module's parameters to their defaults,
            // which would overwrite the settings made there.
            voices[c].Init ((float) sampleRate);
            setup (voices[c]);
        }

        // The voices live outside the timed loop, so their creation is not measured and their
        // state carries on from block to block. A block lasts 512 / 48000 s, about 10.7 ms, so one
        // 2 s LFO cycle spans 187.5 iterations. The default numSamples is kept because the loop
        // below runs to blockSize.
        runBlocks (state,
                   [&] (juce::AudioBuffer<float>& b)
                   {
                       for (int c = 0; c < 2; ++c)
                       {
                           auto* x = b.getWritePointer (c);
                           auto& voice = voices[(size_t) c];

                           // Working in place is fine: runBlocks refills the buffer from the noise
                           // before each call, so output never returns as input.
                           for (int i = 0; i < blockSize; ++i)
                               x[i] = voice.Process (x[i]);
                       }
                   });
    }

    void daisyChorus (benchmark::State& state)
    {
        runStereo<daisysp::ChorusEngine> (state,
                                          [] (daisysp::ChorusEngine& v)
                                          {
                                              // The delay is set before the depth because
                                              // SetLfoDepth takes its swing as a fraction of the
                                              // current delay. Here 9 ms is 432 samples at 48 kHz.
                                              v.SetDelayMs (9.0f);
                                              v.SetLfoFreq (rateHz);
                                              v.SetLfoDepth (depth);
                                              // Unlike the flanger and phaser rows, this one does
                                              // not use the shared feedback of 0.5.
                                              v.SetFeedback (0.0f);
                                          });
    }

    void daisyFlanger (benchmark::State& state)
    {
        runStereo<daisysp::Flanger> (state,
                                     [] (daisysp::Flanger& v)
                                     {
                                         // Delay before depth, as in the chorus; 3 ms is 144
                                         // samples.
                                         v.SetDelayMs (3.0f);
                                         v.SetLfoFreq (rateHz);
                                         v.SetLfoDepth (depth);
                                         v.SetFeedback (feedback);
                                     });
    }

    void daisyPhaser (benchmark::State& state)
    {
        runStereo<daisysp::Phaser> (state,
                                    [] (daisysp::Phaser& v)
                                    {
                                        // Each pole is one more all-pass stage per sample, so this
                                        // count directly affects the row's cost.
                                        v.SetPoles (4);
                                        v.SetFreq (600.0f);
                                        v.SetLfoFreq (rateHz);
                                        v.SetLfoDepth (depth);
                                        v.SetFeedback (feedback);
                                    });
    }

    // Sine waveform (0).
    void daisyTremolo (benchmark::State& state)
    {
        runStereo<daisysp::Tremolo> (state,
                                     [] (daisysp::Tremolo& v)
                                     {
                                         v.SetFreq (rateHz);
                                         v.SetDepth (depth);
                                         v.SetWaveform (0);
                                     });
    }
} // namespace

// Call it once, before the benchmarks are run: rows registered later are not run, and a second
// call would add them all again.
bool kavrel::bench::registerDaisySPPeers()
{
    // The braced list compiles only while its pairs share one type, so a new row needs a plain
    // function with the same signature, not a lambda.
    for (const auto& [name, fn] :
         { std::pair { "DaisySP/Tremolo", &daisyTremolo }, std::pair { "DaisySP/Chorus", &daisyChorus },
           std::pair { "DaisySP/Flanger", &daisyFlanger }, std::pair { "DaisySP/Phaser", &daisyPhaser } })
        benchmark::RegisterBenchmark (name, fn)->Unit (benchmark::kNanosecond);

    return true;
}

#else

// Lets callers link and call this without their own check for DaisySP.
bool kavrel::bench::registerDaisySPPeers() { return false; }

#endif
