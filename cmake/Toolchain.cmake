# Compiler launcher and global flags.

find_program(KAVREL_CCACHE ccache)
if(KAVREL_CCACHE)
    # Relative paths under the source tree let several build folders share one cache.
    set(ENV{CCACHE_BASEDIR} "${CMAKE_SOURCE_DIR}")
    set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};CCACHE_SLOPPINESS=pch_defines,time_macros;${KAVREL_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_C_COMPILER_LAUNCHER}")
endif()

# Never fast-math: the engine relies on finite checks.
add_compile_options(-fno-fast-math)

if(KAVREL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
