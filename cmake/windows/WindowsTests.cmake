# Windows test suites (run under Wine through CMAKE_CROSSCOMPILING_EMULATOR): GoogleTest built
# from Debian's source copy (there is no MinGW build of it), the module's exports and imports,
# and Steinberg's validator for Windows on the built bundle.

set(KAVREL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${KAVREL_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

# Only GetPluginFactory, InitDll and ExitDll leave the module, and it needs no DLL of its own
# beside it: only Windows system DLLs are imported.
set(KAVREL_WINDOWS_SYSTEM_DLLS
    kernel32 user32 gdi32 ole32 oleaut32 shell32 shlwapi advapi32 comdlg32 imm32 version wininet
    winmm ws2_32 wsock32 dxgi msvcrt)
add_test(NAME WindowsModule.ExportsAndImports
    COMMAND "${CMAKE_COMMAND}"
        -DOBJDUMP=${CMAKE_OBJDUMP}
        "-DMODULE=$<TARGET_FILE:KavrelMod_VST3>"
        "-DEXPORTS=GetPluginFactory;InitDll;ExitDll"
        "-DALLOWED_IMPORTS=${KAVREL_WINDOWS_SYSTEM_DLLS}"
        -P "${CMAKE_SOURCE_DIR}/cmake/windows/CheckExports.cmake")
if(TARGET KavrelMod_Standalone)
    # The Standalone app likewise runs from its own folder with nothing beside it.
    add_test(NAME WindowsModule.StandaloneImports
        COMMAND "${CMAKE_COMMAND}"
            -DOBJDUMP=${CMAKE_OBJDUMP}
            "-DMODULE=$<TARGET_FILE:KavrelMod_Standalone>"
            "-DEXPORTS="
            "-DALLOWED_IMPORTS=${KAVREL_WINDOWS_SYSTEM_DLLS}"
            -P "${CMAKE_SOURCE_DIR}/cmake/windows/CheckExports.cmake")
endif()
if(TARGET kavrel-render)
    # So does the render tool: libsndfile and its codecs are linked in.
    add_test(NAME WindowsModule.RenderToolImports
        COMMAND "${CMAKE_COMMAND}"
            -DOBJDUMP=${CMAKE_OBJDUMP}
            "-DMODULE=$<TARGET_FILE:kavrel-render>"
            "-DEXPORTS="
            "-DALLOWED_IMPORTS=${KAVREL_WINDOWS_SYSTEM_DLLS}"
            -P "${CMAKE_SOURCE_DIR}/cmake/windows/CheckExports.cmake")
endif()

# Steinberg's validator in extensive mode on the bundle folder.
set(KAVREL_WINDOWS_VST3_VALIDATOR "${CMAKE_SOURCE_DIR}/../shared/tools/win/vst3-validator.exe"
    CACHE FILEPATH "Steinberg's VST 3 validator built for Windows")
if(EXISTS "${KAVREL_WINDOWS_VST3_VALIDATOR}" AND CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME WindowsModule.Vst3Validator
        COMMAND "${CMAKE_COMMAND}"
            "-DCOMMAND=${CMAKE_CROSSCOMPILING_EMULATOR};${KAVREL_WINDOWS_VST3_VALIDATOR};-e;$<GENEX_EVAL:$<TARGET_PROPERTY:KavrelMod_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
            "-DEXPECT=Result: [0-9]+ tests passed, 0 tests failed"
            "-DLOG=${CMAKE_BINARY_DIR}/vst3-validator-windows.txt"
            -P "${CMAKE_SOURCE_DIR}/cmake/windows/RunAndExpect.cmake")
    # A program started under Wine: a failed run is run once more (scripts/run-ctest.sh).
    set_tests_properties(WindowsModule.Vst3Validator PROPERTIES
        ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/test-home/validator"
        TIMEOUT 900
        LABELS process-start)
else()
    message(WARNING "No Windows VST 3 validator at ${KAVREL_WINDOWS_VST3_VALIDATOR} (or no Wine): not run")
endif()

# setenv, unsetenv and mkdtemp for every test source (the tests are written against POSIX).
add_compile_options("SHELL:-include \"${CMAKE_SOURCE_DIR}/tests/PosixShims.h\"")

# Suites a Windows run can leave out (none by default: every suite runs under Wine, the editor's
# text drawn through GDI). Their targets are not built and CTest does not list them.
set(KAVREL_WINDOWS_SKIP_SUITES ""
    CACHE STRING "Test targets the Windows run neither builds nor runs")

function(kavrel_windows_leave_out_suites)
    get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)

    foreach(target IN LISTS KAVREL_WINDOWS_SKIP_SUITES)
        if(TARGET ${target})
            set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
            list(FILTER includes EXCLUDE REGEX "/${target}\\[[0-9]+\\]_include\\.cmake$")
        endif()
    endforeach()

    set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${includes})

    # The snapshot tool serves the editor tests only.
    if("KavrelEditorTests" IN_LIST KAVREL_WINDOWS_SKIP_SUITES AND TARGET kavrel-snapshot)
        set_target_properties(kavrel-snapshot PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
endfunction()
