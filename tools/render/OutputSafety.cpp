#include "OutputSafety.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace kavrel::render
{
    bool isSameFile (const juce::File& a, const juce::File& b)
    {
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
        // Device and inode identify a file whatever path, link or hard link leads to it.
        struct stat first
        {
        }, second {};

        if (stat (a.getFullPathName().toRawUTF8(), &first) != 0 || stat (b.getFullPathName().toRawUTF8(), &second) != 0)
            return false;

        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
#else
        if (! a.exists() || ! b.exists())
            return false;

        return a.getLinkedTarget() == b.getLinkedTarget();
#endif
    }

    juce::Result moveIntoPlace (const juce::File& temporary, const juce::File& target, bool replace)
    {
        const auto from = temporary.getFullPathName();
        const auto to = target.getFullPathName();

        if (replace)
        {
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            // rename() swaps the file in one step; juce::File::moveFileTo deletes the old one first.
            if (std::rename (from.toRawUTF8(), to.toRawUTF8()) == 0)
                return juce::Result::ok();

            return juce::Result::fail ("cannot replace \"" + to + "\": " + juce::String (std::strerror (errno)));
#else
            if (temporary.moveFileTo (target))
                return juce::Result::ok();

            return juce::Result::fail ("cannot replace \"" + to + "\"");
#endif
        }

#if JUCE_LINUX
        if (renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
            return juce::Result::ok();

        if (errno == EEXIST)
            return juce::Result::fail ("\"" + to + "\" appeared while rendering; it was left as it is (use --force to replace it)");

        if (errno != EINVAL && errno != ENOSYS) // file systems without RENAME_NOREPLACE fall through
            return juce::Result::fail ("cannot create \"" + to + "\": " + juce::String (std::strerror (errno)));
#endif

        if (target.exists())
            return juce::Result::fail ("\"" + to + "\" appeared while rendering; it was left as it is (use --force to replace it)");

        if (temporary.moveFileTo (target))
            return juce::Result::ok();

        return juce::Result::fail ("cannot create \"" + to + "\"");
    }
} // namespace kavrel::render
