# Windows x64 (MinGW-w64 cross build, cmake/windows/MinGW-w64.cmake): the image libraries JUCE's
# graphics code needs, the VST 3 module's exports, libsndfile for kavrel-render, and the
# Windows-only build settings. KAVREL_WINDOWS_DEPS is the prefix with the static libpng and
# libjpeg, KAVREL_WINDOWS_AUDIO_DEPS the one with libsndfile and its codecs (scripts/build-windows.sh).

set(KAVREL_WINDOWS_DEPS "" CACHE PATH "Prefix with static libpng and libjpeg built for Windows")
if(NOT EXISTS "${KAVREL_WINDOWS_DEPS}/include/jpeglib.h" OR NOT EXISTS "${KAVREL_WINDOWS_DEPS}/include/png.h")
    message(FATAL_ERROR "KAVREL_WINDOWS_DEPS must name a prefix with libpng and libjpeg for Windows "
                        "(scripts/build-windows.sh builds one)")
endif()

# sin and cos from the system C runtime in every binary built from here on (MsvcrtSine.c says why).
add_library(kavrel_windows_sine OBJECT "${CMAKE_SOURCE_DIR}/cmake/windows/MsvcrtSine.c")
target_compile_options(kavrel_windows_sine PRIVATE -fno-builtin)
link_libraries(kavrel_windows_sine)

# JUCE's image loaders use the system libpng and libjpeg (Debian strips the bundled copies).
# The shim folder comes first: its jpeglib.h gives JUCE's namespace the `boolean` it names.
add_library(kavrel_image_codecs INTERFACE)
target_include_directories(kavrel_image_codecs SYSTEM INTERFACE
    "${CMAKE_SOURCE_DIR}/cmake/windows/include"
    "${KAVREL_WINDOWS_DEPS}/include")
target_link_libraries(kavrel_image_codecs INTERFACE
    "${KAVREL_WINDOWS_DEPS}/lib/libpng.a"
    "${KAVREL_WINDOWS_DEPS}/lib/libjpeg.a"
    z)

# The VST 3 module exports exactly GetPluginFactory, InitDll and ExitDll (Exports.def). The ELF
# version script has no PE counterpart, and JUCE's wrapper marks its own (renamed) factory
# function and its module hooks dllexport; the marks are dropped in that one translation unit so
# the export list alone decides.
function(kavrel_windows_vst3_exports target)
    set(def "${CMAKE_SOURCE_DIR}/cmake/windows/Exports.def")
    set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
        TARGET_DIRECTORY ${target}
        APPEND PROPERTY COMPILE_DEFINITIONS dllexport=used)
    target_link_options(${target} PRIVATE "${def}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${def}")
endfunction()

# libsndfile for kavrel-render and its tests (KAVREL_WINDOWS_AUDIO_DEPS: static libsndfile, libogg,
# libvorbis, FLAC and Opus, from scripts/build-windows.sh), under the name the Linux build's
# pkg-config module gives it. libsndfile comes first, then the codecs it calls, each before what
# it needs itself.
set(KAVREL_WINDOWS_AUDIO_DEPS "" CACHE PATH "Prefix with static libsndfile and its codecs built for Windows")
if(NOT EXISTS "${KAVREL_WINDOWS_AUDIO_DEPS}/include/sndfile.h")
    message(FATAL_ERROR "KAVREL_WINDOWS_AUDIO_DEPS must name a prefix with libsndfile and its codecs for Windows "
                        "(scripts/build-windows.sh builds one)")
endif()
add_library(PkgConfig::KAVREL_SNDFILE INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::KAVREL_SNDFILE SYSTEM INTERFACE "${KAVREL_WINDOWS_AUDIO_DEPS}/include")
target_compile_definitions(PkgConfig::KAVREL_SNDFILE INTERFACE FLAC__NO_DLL ENABLE_SNDFILE_WINDOWS_PROTOTYPES=1)
set(kavrel_sndfile_libs "")
foreach(name sndfile vorbisenc vorbis FLAC opus ogg)
    list(APPEND kavrel_sndfile_libs "${KAVREL_WINDOWS_AUDIO_DEPS}/lib/lib${name}.a")
endforeach()
target_link_libraries(PkgConfig::KAVREL_SNDFILE INTERFACE ${kavrel_sndfile_libs})
