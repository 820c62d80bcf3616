// The window and the Direct3D device that both floors of the benchmark start
// with, made as the program makes them: its class styles, title, style and
// client area at (0, 0), its frame timer, and its device with its present
// parameters (hardware vertex processing, else software). One definition,
// so that the floors cannot drift apart in what they have in common.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include "app/config.h"
#include "graphics/graphics_device.h"
#include "res/resource.h"

// Registers the class, creates and shows the window with a client area of
// the program's size, and starts the frame timer. nullptr on failure.
inline HWND CreateFloorWindow(HINSTANCE instance, WNDPROC windowProc, int showCommand)
{
    WNDCLASSEXA windowClass;
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = WINDOW_CLASS_TEXT;
    windowClass.hIconSm = nullptr;
    RegisterClassExA(&windowClass);

    HWND window = CreateWindowExA(0, WINDOW_CLASS_TEXT, TITLE_TEXT, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  0, 0, kClientWidth, kClientHeight, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return nullptr;

    // The frame is measured, not computed from the style, as the program does.
    RECT windowRect;
    RECT clientRect;
    GetWindowRect(window, &windowRect);
    GetClientRect(window, &clientRect);
    SetWindowPos(window, HWND_TOP, 0, 0,
                 kClientWidth + (windowRect.right - windowRect.left) - (clientRect.right - clientRect.left),
                 kClientHeight + (windowRect.bottom - windowRect.top) - (clientRect.bottom - clientRect.top), SWP_NOMOVE);
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    SetTimer(window, kFrameTimerId, kFrameIntervalMs, nullptr);
    return window;
}

// The device on the default adapter's display mode; presentParams receives
// the parameters it was made with. nullptr on failure.
inline IDirect3DDevice9* CreateFloorDevice(IDirect3D9* direct3d, HWND window, D3DPRESENT_PARAMETERS* presentParams)
{
    D3DDISPLAYMODE displayMode;
    ZeroMemory(&displayMode, sizeof(displayMode));
    direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode);
    *presentParams = PresentParameters(kWindowed, kClientWidth, kClientHeight, displayMode.Format);
    IDirect3DDevice9* device = nullptr;
    if (FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, presentParams, &device))
        && FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING, presentParams, &device)))
        return nullptr;
    return device;
}
