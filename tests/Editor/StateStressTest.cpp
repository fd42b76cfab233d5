// The processor's state from three threads at once, with its editor open on the desktop: the audio
// thread processes blocks, a host thread saves the state (in the second mode it also restores
// states it saved before, and others a host may bring), and the message thread does what the
// editor's buttons and knobs do: factory and user preset loads, A/B, A>B, undo, redo, knob drags.
// Afterwards every state saved on the way is restored into a fresh instance, where each parameter
// must hold a legal value.
//
// KAVREL_STRESS_SECONDS sets the time per mode (default 3). scripts/test-tsan.sh runs both modes
// for 30 s each under ThreadSanitizer.
#include "EditorTestSupport.h"
#include "SyntheticInput.h"

#include "Processor/PresetTestSupport.h"

#include "Common/ParameterValue.h"

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

using namespace kavrel::test;

namespace
{
    enum class HostMode
    {
        save,
        restoreAndSave
    };

    int stressSeconds()
    {
        const auto text = juce::SystemStats::getEnvironmentVariable ("KAVREL_STRESS_SECONDS", "3");
        return juce::jlimit (1, 3600, text.getIntValue());
    }

    void collectSliders (juce::Component& parent, juce::Array<juce::Slider*>& sliders)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* slider = dynamic_cast<juce::Slider*> (child);
                slider != nullptr && slider->isEnabled() && slider->isShowing())
                sliders.add (slider);

            collectSliders (*child, sliders);
        }
    }

    // States a host may bring besides the ones this instance saved.
    std::vector<juce::MemoryBlock> foreignStates()
    {
        return {
            wrapXml (
                R"(<KavrelState currentProgram="9"><PARAMS><PARAM id="depth" value="33.333"/><PARAM id="mix" value="250"/>)"
                R"(<PARAM id="rate" value="fast"/><PARAM id="stereo" value="45"/></PARAMS></KavrelState>)"),
            wrapXml (R"(<KavrelState currentProgram="1" abSlot="1"/>)"),
            wrapXml (
                R"(<PARAMS presetProgram="3"><PARAM id="type" value="2.4"/><PARAM id="rate" value="0.4"/></PARAMS>)"),
            wrapXml ("<Other/>"),
            juce::MemoryBlock ("garbage!", 8),
        };
    }

    // What the host thread saved: every distinct state up to a limit (then a sample of the rest).
    struct SavedStates
    {
        static constexpr size_t limit = 1500;

        void add (const juce::MemoryBlock& block, juce::Random& random)
        {
            ++saves;
            const auto key = block.toBase64Encoding().toStdString();

            if (! seen.insert (key).second)
                return;

            ++distinct;

            if (states.size() < limit)
                states.push_back (block);
            else
                states[(size_t) random.nextInt ((int) limit)] = block;
        }

        std::vector<juce::MemoryBlock> states;
        std::set<std::string> seen;
        int saves = 0, distinct = 0;
    };

    // The parameter's value is one it can hold: finite, in range, on its grid.
    void expectLegal (const juce::RangedAudioParameter& parameter, int stateIndex)
    {
        const auto value = parameter.convertFrom0to1 (parameter.getValue());
        const auto& range = parameter.getNormalisableRange();
        ASSERT_TRUE (std::isfinite (value)) << "state " << stateIndex << ": " << parameter.getParameterID();
        EXPECT_GE (value, range.start) << "state " << stateIndex << ": " << parameter.getParameterID();
        EXPECT_LE (value, range.end) << "state " << stateIndex << ": " << parameter.getParameterID();
        EXPECT_EQ (value, kavrel::ParameterValue::legalise (parameter, value))
            << "state " << stateIndex << ": " << parameter.getParameterID();
    }

    void runStress (HostMode mode)
    {
        ScratchHome home;
        ScratchFolder presets;
        KavrelModAudioProcessor p (presets.presetFile());

        constexpr int blockLength = 256;
        p.setRateAndBufferSizeDetails (48000.0, blockLength);
        p.prepareToPlay (48000.0, blockLength);

        p.selectFactoryPreset (2);
        ASSERT_TRUE (p.presetStore.savePreset ("Stress one"));
        p.selectFactoryPreset (4);
        ASSERT_TRUE (p.presetStore.savePreset ("Stress two"));
        const juce::StringArray userPresets { "Stress one", "Stress two", "Missing" };

        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (200);

        juce::Array<juce::Slider*> sliders;
        collectSliders (*editor, sliders);
        ASSERT_FALSE (sliders.isEmpty()) << "no knob to turn";

        std::vector<juce::MemoryBlock> restorable = foreignStates();
        restorable.push_back (saveState (p));

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 }, restores { 0 };

        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, blockLength);
                juce::MidiBuffer midi;
                double phase = 0.0;

                while (! stop.load())
                {
                    for (int i = 0; i < blockLength; ++i, phase += 0.0576)
                        for (int c = 0; c < 2; ++c)
                            buffer.setSample (c, i, 0.5f * (float) std::sin (phase));

                    p.processBlock (buffer, midi);
                    ++blocks;
                    std::this_thread::sleep_for (std::chrono::microseconds (500));
                }
            });

        SavedStates saved;
        std::thread host (
            [&]
            {
                juce::Random random (20261226);

                while (! stop.load())
                {
                    if (mode == HostMode::restoreAndSave && random.nextInt (3) == 0)
                    {
                        // Mostly states saved on the way, now and then a foreign one.
                        const auto& block =
                            random.nextInt (4) == 0 ? restorable[(size_t) random.nextInt ((int) restorable.size())]
                            : saved.states.empty()  ? restorable.back()
                                                    : saved.states[(size_t) random.nextInt ((int) saved.states.size())];
                        const auto copy = block;
                        p.setStateInformation (copy.getData(), (int) copy.getSize());
                        ++restores;
                    }

                    juce::MemoryBlock block;
                    p.getStateInformation (block);
                    saved.add (block, random);
                    std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (1500)));
                }
            });

        juce::Random random (4711);
        int operations = 0;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) (stressSeconds() * 1000);

        while (juce::Time::getMillisecondCounter() < end)
        {
            switch (random.nextInt (9))
            {
            case 0: p.selectFactoryPreset (random.nextInt (getNumFactoryPresets())); break;
            case 1: p.loadUserPreset (userPresets[random.nextInt (userPresets.size())]); break;
            case 2: p.toggleAB(); break;
            case 3: p.copyAB(); break;
            case 4: p.undo(); break;
            case 5: p.redo(); break;
            case 6: p.markUserPreset (userPresets[random.nextInt (2)]); break;
            default:
            {
                // A knob drag through the window, as the user turns it: gesture, values, release.
                auto& slider = *sliders[random.nextInt (sliders.size())];
                const auto centre = slider.getLocalBounds().getCentre();
                const auto distance = random.nextInt ({ -40, 40 });
                SyntheticInput::drag (slider, centre, centre.translated (distance / 3, -distance));
                break;
            }
            }

            ++operations;
            pumpMessages (random.nextInt (4));
        }

        stop.store (true);
        host.join();
        audio.join();

        editor.reset();
        pumpMessages (50);

        std::cout << "[ stress   ] " << stressSeconds() << " s: " << operations << " message-thread operations, "
                  << blocks.load() << " blocks, " << saved.saves << " saves (" << saved.distinct << " distinct), "
                  << restores.load() << " restores" << std::endl;

        EXPECT_GT (blocks.load(), 0);
        EXPECT_GT (saved.saves, 0);
        EXPECT_GT (operations, 0);

        // Every state saved on the way is a complete state that restores into a fresh instance
        // with a legal value for every parameter, and saves again as it was.
        for (size_t i = 0; i < saved.states.size(); ++i)
        {
            const auto& block = saved.states[i];
            const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            ASSERT_NE (xml, nullptr) << "state " << i << " is no XML";
            ASSERT_TRUE (xml->hasTagName ("KavrelState")) << "state " << i;
            ASSERT_NE (xml->getChildByName ("PARAMS"), nullptr) << "state " << i;
            ASSERT_EQ (xml->getChildByName ("ABInactive")->getNumChildElements(), 1) << "state " << i;

            ScratchFolder folder;
            KavrelModAudioProcessor fresh (folder.presetFile());
            restoreState (fresh, block);

            for (auto* parameter : fresh.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                    expectLegal (*ranged, (int) i);

            EXPECT_TRUE (saveState (fresh) == block) << "state " << i << " changed in a fresh instance:\n"
                                                     << xml->toString (juce::XmlElement::TextFormat().singleLine());

            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST (StateStress, TheHostSavesWhileTheMessageThreadEditsAndTheAudioRuns) { runStress (HostMode::save); }

TEST (StateStress, TheHostRestoresAndSavesWhileTheMessageThreadEditsAndTheAudioRuns)
{
    runStress (HostMode::restoreAndSave);
}
