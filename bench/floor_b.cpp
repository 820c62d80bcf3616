// Floor B of the benchmark: the least a Direct3D 9 window drawn on the
// program's frame timer can do. The program's own window, device, keyboard
// and sound (bench/floor_shell.h), and per tick only a clear to the
// program's colour, an empty scene and a present. Against it,
// bench/benchmark.py shows what the program's own frame (state, light,
// camera, text) costs.
#include <windows.h>

#include <d3d9.h>

#include "app/frame.h"
#include "bench/floor_shell.h"
#include "graphics/graphics_device.h"

bool StartDrawing(IDirect3DDevice9*)
{
    return true;
}

void StopDrawing() {}

void RenderFrame()
{
    if (g_floorDevice == nullptr)
        return;
    g_floorDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
    g_floorDevice->BeginScene();
    g_floorDevice->EndScene();
    g_floorDevice->Present(nullptr, nullptr, nullptr, nullptr);
}
