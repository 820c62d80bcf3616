// The graphics objects the graphics module reads. The program defines them
// in the start-up module, which the graphics tests do not link.
#include "graphics/graphics_device.h"
#include "graphics/text.h"

GraphicsDevice* g_graphics = nullptr;
ID3DXFont* g_font = nullptr;
