// Floor B of the benchmark: the least a Direct3D 9 window drawn on the
// program's frame timer can do. The same window and device as Vexalune, and
// per tick only a clear to the program's colour, an empty scene and a
// present. Against it, bench/benchmark.py shows what the program's own frame
// (state, light, camera, text) and its other devices cost. Sizes, colour,
// title and device come from the program's own headers.
#include <windows.h>

#include <d3d9.h>

#include "app/config.h"
#include "bench/floor_window.h"
#include "graphics/graphics_device.h"
#include "res/resource.h"

static IDirect3D9* g_direct3d;
static IDirect3DDevice9* g_device;

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        if (g_device == nullptr)
            return 0;
        g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
        g_device->BeginScene();
        g_device->EndScene();
        g_device->Present(nullptr, nullptr, nullptr, nullptr);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        KillTimer(window, kFrameTimerId);
        if (g_device != nullptr)
            g_device->Release();
        if (g_direct3d != nullptr)
            g_direct3d->Release();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    HWND window = CreateFloorWindow(instance, WindowProc, showCommand);
    if (window == nullptr)
        return 0;

    g_direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (g_direct3d == nullptr)
        return 0;
    D3DPRESENT_PARAMETERS presentParams;
    g_device = CreateFloorDevice(g_direct3d, window, &presentParams);
    if (g_device == nullptr)
        return 0;

    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}
