# JUCE's modules are interface libraries whose sources compile into every target that links them.
# We compile them into exactly two static libraries (the plug-in's shared code and the hosting
# library); everything else borrows their headers and definitions through these helpers.

# Gives `target` the include folders and definitions `juce_lib` is compiled with, without linking it;
# an include folder that matches the regular expression `EXCLUDE` (optional) is left out.
function(kavrel_use_juce_headers_of target juce_lib)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "EXCLUDE" "")
    set(folders $<TARGET_PROPERTY:${juce_lib},INCLUDE_DIRECTORIES>)
    if(arg_EXCLUDE)
        set(folders $<FILTER:${folders},EXCLUDE,${arg_EXCLUDE}>)
    endif()
    target_include_directories(${target} PRIVATE ${folders})
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${juce_lib},COMPILE_DEFINITIONS>)
endfunction()

# Gives `target` the include folders and definitions of `juce_lib` without compiling JUCE again,
# and links it.
function(kavrel_use_juce_of target juce_lib)
    kavrel_use_juce_headers_of(${target} ${juce_lib})
    target_link_libraries(${target} PRIVATE ${juce_lib})
endfunction()

set(KAVREL_JUCE_COMMON_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
