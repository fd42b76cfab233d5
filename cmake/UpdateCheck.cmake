# The two addresses of the update check, fixed at build time. The manifest must be https: it
# decides what the update notice shows and which page it opens, so it only ever comes over a
# connection whose certificate is checked. The defaults sit under the reserved .example domain and
# never resolve; a release build sets the real ones.

set(KAVREL_UPDATE_MANIFEST_URL "https://updates.morlo.example/kavrel/mod/latest.json"
    CACHE STRING "Update manifest address (https, last path segment latest.json)")
set(KAVREL_UPDATE_STORE_URL "https://www.morlo.example/kavrel-mod/"
    CACHE STRING "Product page the update check's test mode announces")

# No blanks, quotes, backslashes or control characters: the addresses become C string literals.
set(kavrel_plain_address "^[^][ \t\r\n\"'\\\\<>{}|^`]+$")

if(NOT KAVREL_UPDATE_MANIFEST_URL MATCHES "^https://[^/?#]+/(.*/)?latest\\.json$"
   OR NOT KAVREL_UPDATE_MANIFEST_URL MATCHES "${kavrel_plain_address}")
    message(FATAL_ERROR "KAVREL_UPDATE_MANIFEST_URL must be an https address whose last path segment "
                        "is latest.json, without blanks or quotes (got '${KAVREL_UPDATE_MANIFEST_URL}')")
endif()

if(NOT KAVREL_UPDATE_STORE_URL MATCHES "^https?://[^/?#]+"
   OR NOT KAVREL_UPDATE_STORE_URL MATCHES "${kavrel_plain_address}")
    message(FATAL_ERROR "KAVREL_UPDATE_STORE_URL must be an http or https address without blanks or "
                        "quotes (got '${KAVREL_UPDATE_STORE_URL}')")
endif()

# Defined for the one file that reads them, so changing an address rebuilds nothing else.
set_property(SOURCE "${CMAKE_SOURCE_DIR}/Source/Update/UpdateAddresses.cpp"
    TARGET_DIRECTORY KavrelMod
    APPEND PROPERTY COMPILE_DEFINITIONS
        "KAVREL_UPDATE_MANIFEST_URL=\"${KAVREL_UPDATE_MANIFEST_URL}\""
        "KAVREL_UPDATE_STORE_URL=\"${KAVREL_UPDATE_STORE_URL}\"")
