# The layers of Source/, bottom to top, and what each may use (scripts/layer-deps.py holds the same
# table and checks every include against it; tests/CMakeLists.txt runs that check):
#
#   Engine      the DSP, a static library of its own (Source/Engine/CMakeLists.txt)     JUCE only
#   Common      helpers, the platform layer, the input boundary, the preset marker,
#               the shared interface pieces (palette, bilingual texts, accessibility)  Engine
#   Processor   the audio processor, parameters, state, presets                        Engine, Common
#   Update      the update check and its notice                                        Engine, Common
#   Editor      the editor (and the processor's createEditor)     Engine, Common, Processor, Update
#   Processor/Vst3, Processor/Clap, Processor/Lv2: the format wrappers, in their own modules
#                                                                  Engine, Common, Processor
#
# A layer compiles against a view of Source/: a folder in the build tree holding links to its own
# folder and to those of the layers it uses, and nothing else. An include of a higher layer's
# header therefore does not compile. Debug info and __FILE__ name the files under Source/, as if
# they had been found there (the sanitizers' own source locations of header code name the view).

set(KAVREL_LAYER_VIEWS "${CMAKE_BINARY_DIR}/layers")

# Makes the view of `layer` (a folder of Source/) over `layer` and the folders after it, and gives
# it to `target` as its only way into Source/.
function(kavrel_layer_view target layer)
    string(REPLACE "/" "-" view_name "${layer}")
    set(view "${KAVREL_LAYER_VIEWS}/${view_name}")
    file(MAKE_DIRECTORY "${view}")
    file(GLOB stale LIST_DIRECTORIES true "${view}/*")
    if(stale)
        file(REMOVE ${stale})
    endif()
    foreach(folder IN ITEMS ${layer} ${ARGN})
        file(CREATE_LINK "${CMAKE_SOURCE_DIR}/Source/${folder}" "${view}/${folder}" SYMBOLIC)
    endforeach()
    target_include_directories(${target} PRIVATE "${view}")
    # The compiler meets the view by its absolute path, or (ccache's base folder) by one relative
    # to the folder it runs in; either way the files are named as they would be from Source/.
    if(CMAKE_GENERATOR MATCHES "Makefiles")
        set(run_dir "${CMAKE_CURRENT_BINARY_DIR}")
    else()
        set(run_dir "${CMAKE_BINARY_DIR}")
    endif()
    file(RELATIVE_PATH view_from_run "${run_dir}" "${view}")
    file(RELATIVE_PATH source_from_run "${run_dir}" "${CMAKE_SOURCE_DIR}/Source")
    target_compile_options(${target} PRIVATE
        "-fdebug-prefix-map=${view}=${KAVREL_DEBUG_SOURCE_ROOT}/Source"
        "-fmacro-prefix-map=${view}=${CMAKE_SOURCE_DIR}/Source"
        "-fdebug-prefix-map=${view_from_run}=${source_from_run}"
        "-fmacro-prefix-map=${view_from_run}=${source_from_run}")
endfunction()

# kavrel_add_layer(NAME FOLDER USES lower layers' folders...): an object library of
# Source/FOLDER/*.cpp, compiled exactly as the plug-in's shared code (KavrelMod's JUCE headers,
# JUCE configuration and JucePlugin_* definitions, its flags), seeing only its view. Its objects
# go into KavrelMod; the layer itself links only the layers below it.
function(kavrel_add_layer name folder)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "USES")
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Source/${folder}/*.cpp")
    add_library(${name} OBJECT ${sources})
    # Not Source/ itself, which the engine hands to whoever links it (KavrelMod among them).
    string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${CMAKE_SOURCE_DIR}/Source")
    kavrel_use_juce_headers_of(${name} KavrelMod EXCLUDE "^${source_pattern}$")
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:KavrelMod,COMPILE_OPTIONS>)
    set_target_properties(${name} PROPERTIES
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    kavrel_layer_view(${name} ${folder} ${arg_USES})
    # The engine's headers come through the view; the library itself is linked into KavrelMod
    # (linked here, it would hand the layer all of Source/).
    foreach(lower IN LISTS arg_USES)
        if(NOT lower STREQUAL "Engine")
            target_link_libraries(${name} PUBLIC Kavrel${lower})
        endif()
    endforeach()
    target_link_libraries(KavrelMod PRIVATE ${name})
endfunction()
