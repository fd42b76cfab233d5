// The update manifest as the worker gets it: the body's bytes, read by the strict JSON reader and
// then by the manifest's rules. Beyond crashes and hangs: an accepted text, written back and read
// again, is the same tree and gives the same answer.
#include "Update/ManifestJson.h"
#include "Update/UpdateChecker.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    [[noreturn]] void fail (const char* what, const juce::String& detail)
    {
        std::fprintf (stderr, "fuzz oracle: %s\n%s\n", what, detail.toRawUTF8());
        std::abort();
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace kavrel;

    const auto* text = reinterpret_cast<const char*> (data);
    const auto answer = UpdateChecker::parseManifest (text, size, "mod", "1.0.0");
    const auto tree = manifest::parseJson (text, size);

    if (! tree.has_value())
    {
        if (answer.available)
            fail ("a refused text announced an update", juce::String::fromUTF8 (text, (int) size));

        return 0;
    }

    const auto written = manifest::writeJson (*tree);
    const auto* utf8 = written.toRawUTF8();
    const auto again = manifest::parseJson (utf8, std::strlen (utf8));

    if (! again.has_value())
        fail ("an accepted text, written back, is refused", written);

    if (! manifest::sameTree (*tree, *again))
        fail ("an accepted text, written back and read again, differs",
              written + "\n----\n" + manifest::writeJson (*again));

    if (UpdateChecker::parseManifest (utf8, std::strlen (utf8), "mod", "1.0.0") != answer)
        fail ("an accepted text, written back, gives another answer", written);

    return 0;
}
