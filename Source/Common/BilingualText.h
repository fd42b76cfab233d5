#pragma once

#include <juce_core/juce_core.h>

#include <array>

// A text held in Japanese and English. Both pointers are UTF-8, zero-terminated and constant;
// a null pointer stands for an empty text.
struct BilingualText
{
    const char* ja;
    const char* en;
};

// en when english is true, else ja.
juce::String pickText (const BilingualText& text, bool english);

// en, then ja inside full-width parentheses, no spaces: "Check for updates（更新を確認する）".
juce::String bothTexts (const BilingualText& text);

// en, the full-width solidus, ja, no spaces: "No change log was provided.／変更点の記載はありません".
juce::String slashText (const BilingualText& text);

namespace kavrel
{
    // A UTF-8 literal of the program as a juce::String (never read as Latin-1); null gives "".
    juce::String utf8 (const char* text);

    // Every text pair of the user interface.
    namespace texts
    {
        inline constexpr BilingualText checkForUpdates { "更新を確認する", "Check for updates" };
        inline constexpr BilingualText presets { "プリセット", "Presets" };
        inline constexpr BilingualText saveCurrent { "＋ 現在を保存", "+ Save Current" };
        inline constexpr BilingualText enterPresetName { "プリセット名を入力", "Enter preset name" };
        inline constexpr BilingualText save { "保存", "Save" };
        inline constexpr BilingualText saveFailedTitle { "プリセットを保存できませんでした", "Could not save presets" };
        inline constexpr BilingualText saveFailedMessage {
            "ファイルに書き込めませんでした。保存先の空き容量と、フォルダへの書き込み権限を確認してください。",
            "Writing to the file failed. Please check the free disk space and the write permission for the folder."
        };
        inline constexpr BilingualText nameNotStorableTitle { "このプリセット名は保存できません",
                                                              "This preset name cannot be stored" };
        inline constexpr BilingualText nameNotStorableMessage {
            "プリセットのファイルに記録できない文字が名前に含まれています。タブや改行などの制御文字は、プリセット名に使えません。取り除いてから、もう一度保存してください。",
            "The name holds a character the preset file cannot carry. Tabs and line breaks and other control characters cannot be part of a preset name. Remove it and save again."
        };
        inline constexpr BilingualText newVersionAvailable { "新しい版があります", "A New Version Is Available" };
        inline constexpr BilingualText changeLog { "変更点", "Change Log" };
        inline constexpr BilingualText update { "更新する", "Update" };
        inline constexpr BilingualText skipThisVersion { "この版は飛ばす", "Skip This Version" };
        inline constexpr BilingualText later { "あとで", "Later" };
        inline constexpr BilingualText noChangeLog { "変更点の記載はありません", "No change log was provided." };

        inline constexpr std::array<BilingualText, 15> all { checkForUpdates,
                                                             presets,
                                                             saveCurrent,
                                                             enterPresetName,
                                                             save,
                                                             saveFailedTitle,
                                                             saveFailedMessage,
                                                             nameNotStorableTitle,
                                                             nameNotStorableMessage,
                                                             newVersionAvailable,
                                                             changeLog,
                                                             update,
                                                             skipThisVersion,
                                                             later,
                                                             noChangeLog };
    }
}
