#include "app/frame.h"

#include <d3dx9.h>

#include "app/main_window.h"
#include "app/user_seams.h"
#include "graphics/graphics_device.h"
#include "graphics/scene.h"
#include "graphics/text.h"

namespace {

constexpr float kNearPlane = 100.0f;
constexpr float kFarPlane = 10000.0f;
constexpr float kFieldOfViewDegrees = 10.0f;
constexpr DWORD kTextFormat = DT_LEFT | DT_TOP;

// Where the cursor was last read. While it cannot be read (another desktop
// has the input, say) the text stays where it was instead of jumping.
POINT g_lastCursor = {0, 0};

POINT CursorInClientArea()
{
    POINT cursor;
    if (ReadCursorPos(&cursor) && ScreenToClient(g_mainWindow, &cursor))
        g_lastCursor = cursor;
    return g_lastCursor;
}

} // namespace

void RenderFrame()
{
    const D3DXVECTOR3 eye(2000.0f, 500.0f, 2000.0f);
    const D3DXVECTOR3 target(0.0f, 120.0f, 0.0f);

    BeginFrame(kNearPlane, kFarPlane, kFieldOfViewDegrees);
    SetDirectionalLight(target - eye);
    SetCamera(eye, target);

    const POINT cursor = CursorInClientArea();
    const LONG left = cursor.x + kTextOffset.x;
    const LONG top = cursor.y + kTextOffset.y;
    BeginSprite();
    DrawTextAt(kDrawnText, left, top, left + kTextBoxSize.cx, top + kTextBoxSize.cy, kTextFormat, kTextColor);
    EndSprite();
    EndFrame();
}
