# The editor's default typeface, embedded in the plug-in: IPA P Gothic (Debian's
# fonts-ipafont-gothic) covers Latin and Japanese in one plain .ttf, which JUCE 7 can load from
# memory. JUCE on Linux has no per-glyph font fallback, so a machine without CJK fonts would
# otherwise draw the Japanese tooltips and menu texts as empty boxes. The font is taken from the
# installed package at build time and never committed.
set(KAVREL_EDITOR_FONT "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"
    CACHE FILEPATH "TrueType font with Latin and Japanese glyphs embedded as the editor's typeface")

if(NOT EXISTS "${KAVREL_EDITOR_FONT}")
    message(FATAL_ERROR "Editor font ${KAVREL_EDITOR_FONT} not found: install fonts-ipafont-gothic (scripts/install-deps.sh)")
endif()

# A static library of plain data: no JUCE module is compiled into it.
juce_add_binary_data(KavrelEditorFont
    HEADER_NAME KavrelEditorFontData.h
    NAMESPACE KavrelEditorFontData
    SOURCES "${KAVREL_EDITOR_FONT}")

target_link_libraries(KavrelMod PRIVATE KavrelEditorFont)
