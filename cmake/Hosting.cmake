# JUCE with VST 3 hosting (and on Linux LV2 hosting, with the lilv JUCE bundles), compiled once
# into KavrelHosting for the host harness and tools.
# Consumers call kavrel_use_juce_of(<target> KavrelHosting).

add_library(KavrelHosting STATIC "${CMAKE_SOURCE_DIR}/cmake/HostingStub.cpp")
target_link_libraries(KavrelHosting
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_basics
        juce::juce_events
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags
        $<IF:$<PLATFORM_ID:Windows>,kavrel_image_codecs,juce::pkgconfig_JUCE_IMG_LINUX_DEPS>)
target_compile_definitions(KavrelHosting PUBLIC
    ${KAVREL_JUCE_COMMON_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=$<IF:$<PLATFORM_ID:Windows>,0,1>
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_include_directories(KavrelHosting PUBLIC
    $<TARGET_PROPERTY:juce::juce_vst3_headers,INTERFACE_INCLUDE_DIRECTORIES>)
