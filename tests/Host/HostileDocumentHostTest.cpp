// Documents built to hang or crash an XML reader, handed to the built bundle the ways a host, a
// synced folder or a person can hand them over: as the saved state, as UserPresets.xml when an
// instance is created, and as Window.xml when the editor opens. Each must be refused at once and
// change nothing; a valid state must still restore afterwards.
#include "HostHarness.h"
#include "X11TestAtoms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using kavrel::test::HostHarness;

namespace
{
    // Before main() opens JUCE's display (only the editor case uses it).
    const bool windowManagerAtoms = kavrel::test::createWindowManagerAtoms();

    // Holds what as a plain pointer to a string literal, because the Watchdog thread may print it
    // at a time when the test is stuck. The text carries its own length, so callers hand over data
    // and size and never need a terminator.
    struct Document
    {
        const char* what;
        std::string text;
    };

    // Builds the nesting depth: 100000 times "<a>" gives 300000 bytes. A count of zero gives an
    // empty string.
    std::string repeated (const char* s, int times)
    {
        std::string r;

        for (int i = 0; i < times; ++i)
            r += s;

        return r;
    }

    // Each hides a processing instruction or deep nesting from a reader that skips comments, CDATA
    // sections, entity names or broken UTF-8 differently from the parser behind it.
    std::vector<Document> hostileDocuments (const char* root)
    {
        // The caller names the root element for the route it tests: KavrelState for the state,
        // UserPresets for the preset file, KavrelWindow for the window file. The closing tag comes
        // last in each document, after the hidden part.
        const std::string open = std::string ("<") + root + ">", close = std::string ("</") + root + ">";

        return {
            { "an unknown entity running into a comment", open + "&<!--;<?p?>t-->" + close },
            { "an unknown entity running into a CDATA section", open + "&x<![CDATA[;<?p?>t]]>" + close },
            { "an invalid UTF-8 lead byte before an instruction", open + "\xc0<?p?>t" + close },
            { "a 4-byte UTF-8 lead byte before an instruction", open + "\xf0<?p?>t" + close },
            { "an attribute running into a comment", std::string ("<") + root + " a=\"&x\"><!--;\"--><?p?>t" + close },
            { "100 000 nested elements after an unknown entity",
              open + "&<!--;" + repeated ("<a>", 100000) + "-->" + close },
            { "80 000 nested elements after an unknown entity",
              open + "&<!--;" + repeated ("<a>", 80000) + "-->" + close },
            { "100 000 nested elements after an invalid lead byte", open + "\xe0" + repeated ("<a>", 100000) + close },
            { "100 000 nested elements", open + repeated ("<a>", 100000) + repeated ("</a>", 100000) + close },
            { "nested entities",
              std::string ("<!DOCTYPE ") + root
                  + " [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                  + open + "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;" + close },
        };
    }

    // Ends the test run with a message when a call does not return within the time given: a hang
    // is a finding, not something to wait out.
    class Watchdog
    {
    public:
        // Starts the timer thread at once. The lambda keeps this, so a Watchdog has to stay where
        // it was built. Give it a scope that holds just the guarded call, so that the destructor
        // stops the clock as soon as that call returns.
        Watchdog (const char* what, std::chrono::seconds limit)
            : thread (
                [this, what, limit]
                {
                    std::unique_lock<std::mutex> lock (mutex);

                    // The predicate covers spurious wake-ups and a notification sent before this
                    // thread starts to wait. The result is false only when the limit passes with
                    // done still unset.
                    if (! woken.wait_for (lock, limit, [this] { return done; }))
                    {
                        std::fprintf (stderr, "%s did not return within %d s\n", what, (int) limit.count());
                        std::fflush (stderr);
                        // The stuck call occupies the test's own thread and cannot be interrupted
                        // from here, so a normal test failure could never be reported. Ending the
                        // process is what remains.
                        std::abort();
                    }
                })
        {}

        ~Watchdog()
        {
            {
                // The flag changes under the lock so that the waiting thread cannot miss it
                // between testing the predicate and going to sleep. The inner scope frees the
                // mutex before the notification, and the join keeps the members alive until the
                // thread has ended.
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }

            woken.notify_all();
            thread.join();
        }

    private:
        std::mutex mutex;
        std::condition_variable woken;
        bool done = false;
        // Declared last because members are initialised in this order: the thread uses the mutex,
        // the condition variable and the flag as soon as it starts.
        std::thread thread;
    };

    // The one time limit these tests enforce. The measured times are printed for information and
    // not compared with anything.
    constexpr auto hangLimit = std::chrono::seconds (30);

    // Puts a document in the frame of a binary state: four bytes of magic, four bytes of text
    // length, the text, then a zero byte. The length leaves out that zero, so a text of 20 bytes
    // gives a block of 29.
    juce::MemoryBlock wrap (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356); // "VC2!", little-endian
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    // HOME (and so the per-user folder on Linux) in a folder of this test's own. On Windows the
    // per-user folder is %APPDATA% of the tests' scratch Wine prefix.
    struct ScratchHome
    {
        ScratchHome()
        {
            previous = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
            folder = juce::File::createTempFile ("kavrel-hostile");
            folder.createDirectory();
            // HOME has to change before userFolder is first called, since that path is looked up
            // anew on every call.
            setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
            userFolder().createDirectory();
            clear();
        }

        ~ScratchHome()
        {
            // Has to run while HOME still points to the scratch folder. After HOME is put back,
            // userFolder would name the real per-user folder and this would delete the user's own
            // files.
            clear();
            setenv ("HOME", previous.c_str(), 1);
            folder.deleteRecursively();
        }

        juce::File userFolder() const
        {
            return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                .getChildFile ("Morlo/KAVREL MOD Free");
        }

        juce::File presetFile() const { return userFolder().getChildFile ("UserPresets.xml"); }
        juce::File windowFile() const { return userFolder().getChildFile ("Window.xml"); }

        void clear() const
        {
            // The backup goes too, because the preset test takes its presence as proof that the
            // current instance read the file.
            for (const auto& name : { "UserPresets.xml", "UserPresets.xml.bak", "Window.xml" })
                userFolder().getChildFile (name).deleteFile();
        }

        std::string previous;
        juce::File folder;
    };

    // Holds the texts the plug-in shows, so two settings count as equal when they read the same.
    // The state test compares the saved bytes as well, which also catches changes too small to
    // show.
    struct Settings
    {
        juce::String type, rate, depth, mix;

        bool operator== (const Settings& o) const
        {
            return type == o.type && rate == o.rate && depth == o.depth && mix == o.mix;
        }
    };

    Settings settingsOf (const HostHarness& h)
    {
        return { h.getText ("Type"), h.getText ("Rate"), h.getText ("Depth"), h.getText ("Mix") };
    }

    std::ostream& operator<< (std::ostream& os, const Settings& s)
    {
        return os << s.type << ", " << s.rate << ", " << s.depth << ", " << s.mix;
    }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value.
    // Callers must check for null themselves.
    std::unique_ptr<HostHarness> loadHarness()
    {
        juce::String error;
        auto harness = HostHarness::load (48000.0, 512, error);
        EXPECT_NE (harness, nullptr) << error;
        return harness;
    }

    // A file that does not exist gives an empty block, so a missing backup does not compare equal
    // to a document.
    juce::MemoryBlock bytesOf (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block;
    }
}

TEST (HostileDocuments, AsTheSavedStateAreRefusedAtOnceAndAValidStateStillRestores)
{
    ScratchHome home;
    auto harness = loadHarness();
    ASSERT_NE (harness, nullptr);

    // These values differ from the defaults, so a document that reset the plug-in would show up as
    // a change.
    harness->setFromText ("Type", "Tremolo");
    harness->setFromText ("Rate", "5");
    harness->setFromText ("Depth", "75");
    const auto settings = settingsOf (*harness);
    const auto state = harness->getPluginState();
    // More than the eight bytes of magic and length must be there. Without this check, two empty
    // states would compare as equal in the loop.
    ASSERT_GT (state.getSize(), 8u);

    for (const auto& document : hostileDocuments ("KavrelState"))
    {
        SCOPED_TRACE (document.what);
        const auto started = std::chrono::steady_clock::now();

        {
            const Watchdog watchdog (document.what, hangLimit);
            harness->setPluginState (wrap (document.text));
        }

        const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::printf ("state: %s: %.1f ms\n", document.what, took * 1000.0);

        EXPECT_EQ (settingsOf (*harness), settings) << "a refused state changed the parameters";
        EXPECT_TRUE (harness->getPluginState() == state) << "a refused state changed the saved state";
    }

    // The plug-in still reads states: one saved by another instance with other settings.
    auto other = loadHarness();
    ASSERT_NE (other, nullptr);
    other->setFromText ("Type", "Phaser");
    other->setFromText ("Mix", "20");
    const auto otherSettings = settingsOf (*other);
    // The second instance must really differ, or the restore check below would pass without
    // anything being restored.
    ASSERT_FALSE (otherSettings == settings);

    harness->setPluginState (other->getPluginState());
    EXPECT_EQ (settingsOf (*harness), otherSettings) << "a valid state no longer restores";
}

TEST (HostileDocuments, AsThePresetFileLetAnInstanceStartAndStayAsTheyWere)
{
    ScratchHome home;

    for (const auto& document : hostileDocuments ("UserPresets"))
    {
        SCOPED_TRACE (document.what);
        // The file must be in place before the instance is created, as that is when it is read.
        // Every document therefore gets a new instance.
        ASSERT_TRUE (home.presetFile().replaceWithData (document.text.data(), document.text.size()));
        const auto before = bytesOf (home.presetFile());
        const auto started = std::chrono::steady_clock::now();
        std::unique_ptr<HostHarness> harness;

        {
            const Watchdog watchdog (document.what, hangLimit);
            harness = loadHarness();
        }

        const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        std::printf ("preset file: %s: instance created in %.1f ms\n", document.what, took * 1000.0);
        ASSERT_NE (harness, nullptr);

        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ (settingsOf (*harness), (Settings { "Chorus", "0.50 Hz", "50 %", "50 %" }))
            << "a fresh instance does not start at its defaults";
        EXPECT_TRUE (bytesOf (home.presetFile()) == before) << "the preset file was changed";
        EXPECT_TRUE (bytesOf (home.presetFile().getSiblingFile ("UserPresets.xml.bak")) == before)
            << "the instance kept no backup of the file: it did not read it";
        harness.reset();
        home.clear();
    }
}

TEST (EditorHostileDocuments, AsWindowXmlLetTheEditorOpenAtItsDefaultSize)
{
    ASSERT_TRUE (windowManagerAtoms) << "no X display: run the host tests under Xvfb";
    ScratchHome home;
    auto harness = loadHarness();
    ASSERT_NE (harness, nullptr);

    for (const auto& document : hostileDocuments ("KavrelWindow"))
    {
        SCOPED_TRACE (document.what);
        ASSERT_TRUE (home.windowFile().replaceWithData (document.text.data(), document.text.size()));
        const auto before = bytesOf (home.windowFile());
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        {
            const Watchdog watchdog (document.what, hangLimit);
            // The caller owns the returned editor. While one is open, this call returns that same
            // editor, so it must be deleted before the next document can be tried.
            editor.reset (harness->getInstance().createEditorIfNeeded());
        }

        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 918) << "the editor did not open at its default size";
        EXPECT_EQ (editor->getHeight(), 476);
        editor.reset();
        // Lets messages and timers left over from closing the editor run for 50 ms, so that a late
        // write to the file is seen by the comparison.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_TRUE (bytesOf (home.windowFile()) == before) << "Window.xml was changed";
    }
}
