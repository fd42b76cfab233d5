/*
 * Checks how a Japanese and English pair of literals becomes displayable text: one language chosen
 * by a flag, or both joined by full-width punctuation. Fixed examples pin the joined forms, null
 * members included, and a last loop over the shared list of pairs compares the decoded text with
 * its source bytes. Expected texts outside ASCII go through kavrel::utf8.
 */
#include "Common/BilingualText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // Japanese comes first in the initializer, although the joined forms put English first.
    const BilingualText menuPair { "更新を確認する", "Check for updates" };
}

TEST (BilingualText, PickFollowsTheLanguageFlag)
{
    EXPECT_EQ (pickText (kavrel::texts::presets, true), "Presets") << "english flag must pick en";
    EXPECT_EQ (pickText (kavrel::texts::presets, false), kavrel::utf8 ("プリセット")) << "flag off must pick ja";
    EXPECT_EQ (pickText (kavrel::texts::saveCurrent, true), "+ Save Current");
    EXPECT_EQ (pickText (kavrel::texts::enterPresetName, true), "Enter preset name");
    EXPECT_EQ (pickText (kavrel::texts::save, true), "Save");
}

TEST (BilingualText, BothAndSlashFormsUseFullWidthSeparatorsWithoutSpaces)
{
    const auto both = bothTexts (menuPair);
    EXPECT_EQ (both, kavrel::utf8 ("Check for updates（更新を確認する）")) << "menu text of the update switch";
    EXPECT_EQ (both.getLastCharacter(), (juce::juce_wchar) 0xFF09) << "closing parenthesis must be U+FF09";
    EXPECT_TRUE (both.containsChar ((juce::juce_wchar) 0xFF08)) << "opening parenthesis must be U+FF08";

    const auto slash = slashText (kavrel::texts::noChangeLog);
    EXPECT_EQ (slash, kavrel::utf8 ("No change log was provided.／変更点の記載はありません"));
    EXPECT_TRUE (slash.containsChar ((juce::juce_wchar) 0xFF0F)) << "separator must be the full-width solidus";
    EXPECT_FALSE (slash.contains (" ／") || slash.contains ("／ ")) << "no spaces around the solidus";
}

TEST (BilingualText, NullMembersReadAsEmptyTexts)
{
    const BilingualText noJapanese { nullptr, "Later" };
    const BilingualText nothing { nullptr, nullptr };

    EXPECT_EQ (pickText (noJapanese, false), "");
    EXPECT_EQ (bothTexts (noJapanese), kavrel::utf8 ("Later（）")) << "both separators stay with an empty ja";
    EXPECT_EQ (bothTexts (nothing), kavrel::utf8 ("（）"));
    EXPECT_EQ (slashText (nothing), kavrel::utf8 ("／"));
}

TEST (BilingualText, EveryPairKeepsEveryCharacterAsUtf8)
{
    // Adding or removing a pair means changing this count; a mismatch ends the test before the
    // loop.
    ASSERT_EQ (kavrel::texts::all.size(), 15u) << "the list of pairs is complete";

    for (const auto& pair : kavrel::texts::all)
    {
        // Fatal checks, because std::strlen below must not receive null.
        ASSERT_NE (pair.ja, nullptr);
        ASSERT_NE (pair.en, nullptr);

        const auto ja = pickText (pair, false);
        const auto en = pickText (pair, true);

        // Read as Latin-1, every Japanese character would turn into three characters.
        EXPECT_EQ ((size_t) ja.getNumBytesAsUTF8(), std::strlen (pair.ja)) << pair.en;
        EXPECT_STREQ (ja.toRawUTF8(), pair.ja) << "ja altered: " << pair.en;
        EXPECT_FALSE (ja.containsChar ((juce::juce_wchar) 0xFFFD)) << "replacement character in " << pair.en;
        // length() counts characters, strlen bytes: プリセット is 5 against 15. The strict comparison
        // also fails for a ja that is empty or pure ASCII.
        EXPECT_LT (ja.length(), (int) std::strlen (pair.ja)) << "ja read byte by byte: " << pair.en;
        // An English text with a digit, hyphen or other new punctuation fails until this set is
        // extended.
        EXPECT_TRUE (en.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz +.")) << en;
    }
}
