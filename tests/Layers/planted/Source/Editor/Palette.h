#pragma once

// Downward, allowed: the editor uses Common.
#include "Common/Marker.h"
