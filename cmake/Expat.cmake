# expat, the XML parser behind Source/Common/SafeXml (every document from outside is read through
# it). Linux: Debian's libexpat1-dev. Windows: the static library scripts/build-windows.sh builds
# from Debian's expat source (KAVREL_WINDOWS_XML_DEPS). Either way the target is EXPAT::EXPAT.

if(WIN32)
    set(KAVREL_WINDOWS_XML_DEPS "" CACHE PATH "Prefix with a static expat built for Windows")
    if(NOT EXISTS "${KAVREL_WINDOWS_XML_DEPS}/include/expat.h" OR NOT EXISTS "${KAVREL_WINDOWS_XML_DEPS}/lib/libexpat.a")
        message(FATAL_ERROR "KAVREL_WINDOWS_XML_DEPS must name a prefix with a static expat for Windows "
                            "(scripts/build-windows.sh builds one)")
    endif()
    add_library(EXPAT::EXPAT INTERFACE IMPORTED GLOBAL)
    target_include_directories(EXPAT::EXPAT SYSTEM INTERFACE "${KAVREL_WINDOWS_XML_DEPS}/include")
    # The headers declare dllimport unless told the library is static.
    target_compile_definitions(EXPAT::EXPAT INTERFACE XML_STATIC)
    target_link_libraries(EXPAT::EXPAT INTERFACE "${KAVREL_WINDOWS_XML_DEPS}/lib/libexpat.a")
else()
    find_package(EXPAT REQUIRED)
endif()
