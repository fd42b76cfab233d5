# The CLAP plug-in (KavrelMod_CLAP): JUCE's shared code wrapped by clap-juce-extensions, a build
# dependency located here and never copied into the project:
#   1. KAVREL_CLAP_JUCE_EXTENSIONS_DIR (cache path; defaults to ../shared/third_party/clap-juce-extensions
#      beside the source tree when that copy is there),
#   2. else the same commits fetched with FetchContent when the repository answers,
#   3. else no CLAP target, with one configure message saying so.
# Sets KAVREL_HAVE_CLAP.

set(KAVREL_CLAP_JUCE_EXTENSIONS_COMMIT 51a9359315298de632cf44e9d7524940868441e6)
set(KAVREL_CLAP_JUCE_EXTENSIONS_REPOSITORY "https://github.com/free-audio/clap-juce-extensions.git")

set(kavrel_clap_shared_copy "${CMAKE_SOURCE_DIR}/../shared/third_party/clap-juce-extensions")
if(EXISTS "${kavrel_clap_shared_copy}/cmake/ClapTargetHelpers.cmake")
    get_filename_component(kavrel_clap_shared_copy "${kavrel_clap_shared_copy}" ABSOLUTE)
else()
    set(kavrel_clap_shared_copy "")
endif()
set(KAVREL_CLAP_JUCE_EXTENSIONS_DIR "${kavrel_clap_shared_copy}"
    CACHE PATH "clap-juce-extensions source tree with its CLAP submodules (empty: fetch it, else build no CLAP)")

set(KAVREL_HAVE_CLAP OFF)
set(kavrel_clap_dir "")
if(KAVREL_CLAP_JUCE_EXTENSIONS_DIR)
    if(EXISTS "${KAVREL_CLAP_JUCE_EXTENSIONS_DIR}/cmake/ClapTargetHelpers.cmake"
       AND EXISTS "${KAVREL_CLAP_JUCE_EXTENSIONS_DIR}/clap-libs/clap/include/clap/clap.h")
        set(kavrel_clap_dir "${KAVREL_CLAP_JUCE_EXTENSIONS_DIR}")
    else()
        message(FATAL_ERROR "KAVREL_CLAP_JUCE_EXTENSIONS_DIR (${KAVREL_CLAP_JUCE_EXTENSIONS_DIR}) holds no "
                            "clap-juce-extensions tree with its clap-libs submodules")
    endif()
else()
    find_package(Git QUIET)
    set(kavrel_clap_reachable 1)
    if(GIT_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" ls-remote "${KAVREL_CLAP_JUCE_EXTENSIONS_REPOSITORY}" HEAD
            RESULT_VARIABLE kavrel_clap_reachable OUTPUT_QUIET ERROR_QUIET TIMEOUT 20)
    endif()
    if(kavrel_clap_reachable EQUAL 0)
        include(FetchContent)
        FetchContent_Declare(kavrel_clap_juce_extensions
            GIT_REPOSITORY "${KAVREL_CLAP_JUCE_EXTENSIONS_REPOSITORY}"
            GIT_TAG "${KAVREL_CLAP_JUCE_EXTENSIONS_COMMIT}"
            GIT_SUBMODULES_RECURSE ON)
        FetchContent_GetProperties(kavrel_clap_juce_extensions)
        if(NOT kavrel_clap_juce_extensions_POPULATED)
            FetchContent_Populate(kavrel_clap_juce_extensions)
        endif()
        set(kavrel_clap_dir "${kavrel_clap_juce_extensions_SOURCE_DIR}")
    endif()
endif()

if(NOT kavrel_clap_dir)
    message(STATUS "CLAP: left out (no clap-juce-extensions: set KAVREL_CLAP_JUCE_EXTENSIONS_DIR to its source tree)")
    return()
endif()

set(CLAP_JUCE_EXTENSIONS_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
add_subdirectory("${kavrel_clap_dir}" clap-juce-extensions EXCLUDE_FROM_ALL)

# The id and the features are part of the plug-in's identity for CLAP hosts: never change them.
# Parameter events are sample-accurate: a block is split where an event falls (a block without
# events is processed whole), so automation takes hold, and its 30 ms ramp starts, on its sample.
clap_juce_extensions_plugin(TARGET KavrelMod
    CLAP_ID "example.morlo.kavrel-mod-free"
    CLAP_FEATURES audio-effect chorus flanger phaser tremolo stereo
    CLAP_PROCESS_EVENTS_RESOLUTION_SAMPLES 1
    CLAP_USE_JUCE_PARAMETER_RANGES DISCRETE)
set(KAVREL_HAVE_CLAP ON)
message(STATUS "CLAP: clap-juce-extensions from ${kavrel_clap_dir}")

# Our own entry in front of the wrapper's (choice parameters as stepped enums); the wrapper's is
# renamed inside its own translation unit, and only clap_entry leaves the module.
target_sources(KavrelMod_CLAP PRIVATE "${CMAKE_SOURCE_DIR}/Source/Processor/Clap/KavrelClapEntry.cpp")
set_property(SOURCE "${kavrel_clap_dir}/src/wrapper/clap-juce-wrapper.cpp"
    TARGET_DIRECTORY KavrelMod_CLAP
    APPEND PROPERTY COMPILE_DEFINITIONS clap_entry=kavrel_wrapped_clap_entry)
if(NOT WIN32)
    set(KAVREL_CLAP_EXPORTS "${CMAKE_SOURCE_DIR}/Source/Processor/Clap/Exports.map")
    target_link_options(KavrelMod_CLAP PRIVATE "LINKER:--version-script=${KAVREL_CLAP_EXPORTS}")
    set_property(TARGET KavrelMod_CLAP APPEND PROPERTY LINK_DEPENDS "${KAVREL_CLAP_EXPORTS}")
endif()
