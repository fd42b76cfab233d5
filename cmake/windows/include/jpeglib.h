// JUCE includes <jpeglib.h> inside a namespace of its own and then names that namespace's
// `boolean`. On Windows the library takes `boolean` from the system headers (a global type), so
// the namespace gets one of the same type here.
typedef unsigned char boolean;
#include_next <jpeglib.h>
