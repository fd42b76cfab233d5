#pragma once

// A wrapper may not include the editor.
#include "Editor/Palette.h"
