# Compiler launcher and global flags.

find_program(KAVREL_CCACHE ccache)
if(KAVREL_CCACHE)
    # Relative paths under the source tree let several checkouts and build folders share one cache.
    # Debug builds (the sanitizer build is RelWithDebInfo) would otherwise hash the compiler's
    # working folder, which names the checkout; the debug info names the source tree as "." instead.
    set(ENV{CCACHE_BASEDIR} "${CMAKE_SOURCE_DIR}")
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};CCACHE_NOHASHDIR=1;CCACHE_SLOPPINESS=pch_defines,time_macros;${KAVREL_CCACHE}")
    add_compile_options("-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.")
    set(KAVREL_DEBUG_SOURCE_ROOT ".")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_C_COMPILER_LAUNCHER}")
endif()

# How the debug info names the source tree (cmake/Layers.cmake maps the layers' views to it).
if(NOT DEFINED KAVREL_DEBUG_SOURCE_ROOT)
    set(KAVREL_DEBUG_SOURCE_ROOT "${CMAKE_SOURCE_DIR}")
endif()

# Never fast-math: the engine relies on finite checks.
add_compile_options(-fno-fast-math)

if(KAVREL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer (scripts/test-tsan.sh). It cannot share a process with AddressSanitizer.
if(KAVREL_TSAN)
    if(KAVREL_SANITIZE)
        message(FATAL_ERROR "KAVREL_TSAN and KAVREL_SANITIZE cannot be combined")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
