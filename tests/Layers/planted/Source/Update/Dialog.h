#pragma once

// Up by a relative path: Update may not include Editor.
#include "../Editor/Palette.h"
