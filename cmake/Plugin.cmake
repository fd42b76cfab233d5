# The plug-in target. KavrelMod is the shared-code static library (JUCE's modules and the objects
# of the layers Common, Processor, Update and Editor, each its own target: cmake/Layers.cmake);
# KavrelMod_VST3 and KavrelMod_Standalone wrap it. Tests link KavrelMod so they run exactly the
# shipped code.

juce_add_plugin(KavrelMod
    PRODUCT_NAME "KAVREL MOD Free"
    COMPANY_NAME "Morlo"
    COMPANY_WEBSITE ""
    COMPANY_EMAIL ""
    PLUGIN_MANUFACTURER_CODE Vexo
    PLUGIN_CODE Qalt
    VERSION ${PROJECT_VERSION}
    FORMATS VST3 Standalone
    VST3_CATEGORIES Fx Modulation
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    NEEDS_CURL FALSE
    NEEDS_WEB_BROWSER FALSE
    VST3_CAN_REPLACE_VST2 FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The layers, each linking only those below it. Each format's own layer (VST 3 factory, CLAP entry,
# LV2 module, under Source/Processor) belongs to that module only.
kavrel_add_layer(KavrelCommon Common USES Engine)
kavrel_add_layer(KavrelProcessor Processor USES Engine Common)
kavrel_add_layer(KavrelUpdate Update USES Engine Common)
kavrel_add_layer(KavrelEditor Editor USES Engine Common Processor Update)
# What links KavrelMod (the format wrappers, tests, tools) sees all of Source/.
target_include_directories(KavrelMod INTERFACE "${CMAKE_SOURCE_DIR}/Source")
target_link_libraries(KavrelMod PRIVATE KavrelEngine)

target_compile_definitions(KavrelMod PUBLIC ${KAVREL_JUCE_COMMON_DEFINITIONS})

# libcurl (the update fetch's transfer on Linux, and JUCE's web stream) is opened when first used,
# not linked: a host loading the plug-in does not load it and the libraries it needs. Its headers
# only are taken here; packages name it as a dependency of their own (scripts/package.sh).
if(NOT WIN32)
    target_compile_definitions(KavrelMod PUBLIC JUCE_LOAD_CURL_SYMBOLS_LAZILY=1)
    target_include_directories(KavrelMod PRIVATE
        $<TARGET_PROPERTY:juce::pkgconfig_JUCE_CURL_LINUX_DEPS,INTERFACE_INCLUDE_DIRECTORIES>)
endif()

target_link_libraries(KavrelMod
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        EXPAT::EXPAT
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Our own factory layer around JUCE's VST 3 factory (third class, SDK version, block guard).
file(GLOB KAVREL_VST3_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Source/Processor/Vst3/*.cpp")
if(KAVREL_VST3_SOURCES)
    target_sources(KavrelMod_VST3 PRIVATE ${KAVREL_VST3_SOURCES})
    target_include_directories(KavrelMod_VST3 PRIVATE
        $<TARGET_PROPERTY:juce::juce_vst3_headers,INTERFACE_INCLUDE_DIRECTORIES>)
    # JUCE's entry point is renamed inside its own translation unit; the module exports ours.
    set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
        TARGET_DIRECTORY KavrelMod_VST3
        APPEND PROPERTY COMPILE_DEFINITIONS GetPluginFactory=JuceGetPluginFactory)
    # The class infos name the SDK generation whose interfaces we answer; the bundled headers
    # would say "VST 3.7.2".
    target_compile_definitions(KavrelMod_VST3 PRIVATE [[kVstVersionString="VST 3.7.12"]])
    if(WIN32)
        kavrel_windows_vst3_exports(KavrelMod_VST3)
    else()
        # Only GetPluginFactory, ModuleEntry and ModuleExit leave the module.
        set(KAVREL_VST3_EXPORTS "${CMAKE_SOURCE_DIR}/Source/Processor/Vst3/Exports.map")
        target_link_options(KavrelMod_VST3 PRIVATE "LINKER:--version-script=${KAVREL_VST3_EXPORTS}")
        set_property(TARGET KavrelMod_VST3 APPEND PROPERTY LINK_DEPENDS "${KAVREL_VST3_EXPORTS}")
    endif()
endif()

if(WIN32)
    target_link_libraries(KavrelMod PRIVATE kavrel_image_codecs)
endif()

# The update manifest's JSON reader: nlohmann-json (Debian's nlohmann-json3-dev, header-only). The
# Windows build reads the same headers from a folder that holds only them
# (KAVREL_WINDOWS_JSON_HEADERS, filled by scripts/build-windows.sh), never the build machine's
# /usr/include.
add_library(kavrel_json INTERFACE)
if(WIN32)
    find_path(KAVREL_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS "${KAVREL_WINDOWS_JSON_HEADERS}/include"
        NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    target_include_directories(kavrel_json SYSTEM INTERFACE "${KAVREL_JSON_INCLUDE_DIR}")
else()
    find_package(nlohmann_json 3.11 CONFIG REQUIRED)
    target_link_libraries(kavrel_json INTERFACE nlohmann_json::nlohmann_json)
endif()
target_link_libraries(KavrelMod PRIVATE kavrel_json)

# The maker's web pages that the editor's link buttons open. Build-time settings; only http and
# https addresses are ever opened. Given to one source file, so changing them rebuilds only it.
set(KAVREL_PRODUCT_PAGE_URL "https://www.morlo.example/kavrel/"
    CACHE STRING "Product page opened by the editor's KAVREL and Get PRO buttons")
set(KAVREL_HOWTO_BASE_URL "https://www.morlo.example/howto/"
    CACHE STRING "How-to base address: the HOW TO button opens it followed by \"mod/\"")
set_property(SOURCE "${CMAKE_SOURCE_DIR}/Source/Editor/WebLink.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
    "KAVREL_PRODUCT_PAGE_URL=\"${KAVREL_PRODUCT_PAGE_URL}\""
    "KAVREL_HOWTO_BASE_URL=\"${KAVREL_HOWTO_BASE_URL}\"")
