# The LV2 plug-in (Linux): our own LV2 module on the shared code (Source/Processor/Lv2), so the
# host parameters are control ports that hosts list, automate and save. The bundle is
#   KavrelMod_artefacts/<config>/LV2/KAVREL MOD Free.lv2/{kavrel-mod-free.so, manifest.ttl, dsp.ttl}
# and its Turtle is written after the build by kavrel-lv2-turtle from the processor's parameters.
# Sets KAVREL_HAVE_LV2.

set(KAVREL_HAVE_LV2 OFF)
if(WIN32)
    return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(KAVREL_LV2 REQUIRED IMPORTED_TARGET lv2)

set(KAVREL_LV2_BUNDLE "${CMAKE_BINARY_DIR}/KavrelMod_artefacts/$<CONFIG>/LV2/KAVREL MOD Free.lv2")

add_library(KavrelMod_LV2 MODULE "${CMAKE_SOURCE_DIR}/Source/Processor/Lv2/KavrelLv2Plugin.cpp")
kavrel_use_juce_of(KavrelMod_LV2 KavrelMod)
target_link_libraries(KavrelMod_LV2 PRIVATE KavrelEngine PkgConfig::KAVREL_LV2)
set(KAVREL_LV2_EXPORTS "${CMAKE_SOURCE_DIR}/Source/Processor/Lv2/Exports.map")
target_link_options(KavrelMod_LV2 PRIVATE "LINKER:--version-script=${KAVREL_LV2_EXPORTS}")
set_target_properties(KavrelMod_LV2 PROPERTIES
    PREFIX ""
    OUTPUT_NAME "kavrel-mod-free"
    LIBRARY_OUTPUT_DIRECTORY "${KAVREL_LV2_BUNDLE}"
    LINK_DEPENDS "${KAVREL_LV2_EXPORTS}"
    JUCE_PLUGIN_ARTEFACT_FILE "${KAVREL_LV2_BUNDLE}")

add_executable(kavrel-lv2-turtle
    "${CMAKE_SOURCE_DIR}/Source/Processor/Lv2/TurtleMain.cpp"
    "${CMAKE_SOURCE_DIR}/Source/Processor/Lv2/KavrelLv2Turtle.cpp")
kavrel_use_juce_of(kavrel-lv2-turtle KavrelMod)
target_link_libraries(kavrel-lv2-turtle PRIVATE KavrelEngine)
# The Turtle comes from the processor of the same build: written whenever the writer is relinked,
# which it is whenever the shared code changes. (A sanitizer build reports leaks elsewhere.)
add_custom_command(TARGET kavrel-lv2-turtle POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 "$<TARGET_FILE:kavrel-lv2-turtle>" "${KAVREL_LV2_BUNDLE}"
    VERBATIM)
add_dependencies(KavrelMod_LV2 kavrel-lv2-turtle)
set(KAVREL_HAVE_LV2 ON)
