// Floor A of the benchmark: Vexalune's start-up and frame written the
// plainest way, in one function each, so that bench/benchmark.py can tell
// what the program's own structure costs on top of the calls it makes.
//
// It makes the same calls as the program, with the same arguments and in the
// same order: window (same class styles, client area at (0, 0)), Direct3D
// device, sprite, D3DX font, DirectInput keyboard, DirectSound device and
// primary buffer, the frame timer, and per frame the same
// state, light, camera, cursor read, text and present. What it leaves out is
// what the program carries besides: resources (menu, icons, accelerators,
// About box, manifest), and the layers between the window procedure and
// Direct3D.
//
// The program's facts (sizes, timer, colour, title, text, font, device) come
// from its own headers; its strings are code page 932, as this file is
// compiled with the program's flags.
#include <windows.h>

#include <d3d9.h>
#include <d3dx9.h>
#define DIRECTINPUT_VERSION 0x0800
#include <dinput.h>
#include <mmsystem.h>
#include <dsound.h>

#include "app/config.h"
#include "bench/floor_window.h"
#include "app/frame.h"
#include "graphics/graphics_device.h"
#include "res/resource.h"

static IDirect3D9* g_direct3d;
static IDirect3DDevice9* g_device;
static D3DPRESENT_PARAMETERS g_presentParams;
static ID3DXSprite* g_sprite;
static ID3DXFont* g_font;
static IDirectInput8A* g_directInput;
static IDirectInputDevice8A* g_keyboard;
static IDirectSound8* g_directSound;
static IDirectSoundBuffer* g_primaryBuffer;
static POINT g_lastCursor;

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER: {
        // The timer runs from before the device exists; nothing pumps
        // messages before the font is there, but a frame must not rely on it.
        if (g_font == nullptr)
            return 0;
        g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
        g_device->BeginScene();

        g_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        g_device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
        g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        g_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        g_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        g_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        g_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        g_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        g_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        g_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        g_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        g_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        g_device->LightEnable(0, TRUE);
        g_device->SetRenderState(D3DRS_LIGHTING, TRUE);
        g_device->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
        g_device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
        g_device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
        g_device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
        g_device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
        g_device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
        g_device->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
        g_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        g_device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);

        // 10 degrees in single precision, as the program computes it.
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovRH(&projection, 10.0f * 0.0174532924f, static_cast<float>(kClientWidth) / static_cast<float>(kClientHeight), 100.0f, 10000.0f);
        g_device->SetTransform(D3DTS_PROJECTION, &projection);

        // Eye (2000, 500, 2000) looking at (0, 120, 0); the light shines
        // from the eye towards the target.
        D3DLIGHT9 light;
        ZeroMemory(&light, sizeof(light));
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse.r = 0.8f;
        light.Diffuse.g = 0.8f;
        light.Diffuse.b = 0.8f;
        light.Diffuse.a = 1.0f;
        light.Specular.r = 0.8f;
        light.Specular.g = 0.8f;
        light.Specular.b = 0.8f;
        light.Specular.a = 1.0f;
        light.Ambient.r = 0.2f;
        light.Ambient.g = 0.2f;
        light.Ambient.b = 0.2f;
        light.Ambient.a = 1.0f;
        light.Direction.x = 2000.0f;
        light.Direction.y = 380.0f;
        light.Direction.z = 2000.0f;
        light.Range = 10000.0f;
        light.Falloff = 1.0f;
        light.Phi = 3.1415927f;
        g_device->SetLight(0, &light);

        const D3DXVECTOR3 eye(2000.0f, 500.0f, 2000.0f);
        const D3DXVECTOR3 target(0.0f, 120.0f, 0.0f);
        const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
        D3DXMATRIX view;
        D3DXMatrixLookAtRH(&view, &eye, &target, &up);
        g_device->SetTransform(D3DTS_VIEW, &view);

        POINT cursor;
        if (GetCursorPos(&cursor) && ScreenToClient(window, &cursor))
            g_lastCursor = cursor;

        g_sprite->Begin(D3DXSPRITE_SORT_DEPTH_BACKTOFRONT);
        const LONG left = g_lastCursor.x + kTextOffset.x;
        const LONG top = g_lastCursor.y + kTextOffset.y;
        RECT rect = {left, top, left + kTextBoxSize.cx, top + kTextBoxSize.cy};
        g_font->DrawTextA(g_sprite, kDrawnText, -1, &rect, DT_LEFT | DT_TOP, kTextColor);
        g_sprite->End();

        g_device->EndScene();
        if (FAILED(g_device->Present(nullptr, nullptr, nullptr, nullptr))) {
            g_sprite->OnLostDevice();
            g_font->OnLostDevice();
            if (SUCCEEDED(g_device->Reset(&g_presentParams))) {
                g_sprite->OnResetDevice();
                g_font->OnResetDevice();
            }
        }
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ACTIVATE:
        if (g_keyboard != nullptr) {
            if (wParam != 0)
                g_keyboard->Acquire();
            else
                g_keyboard->Unacquire();
        }
        return 0;
    case WM_DESTROY:
        KillTimer(window, kFrameTimerId);
        if (g_primaryBuffer != nullptr)
            g_primaryBuffer->Release();
        if (g_directSound != nullptr)
            g_directSound->Release();
        if (g_keyboard != nullptr) {
            g_keyboard->Unacquire();
            g_keyboard->Release();
            g_keyboard = nullptr;
        }
        if (g_directInput != nullptr)
            g_directInput->Release();
        if (g_font != nullptr)
            g_font->Release();
        if (g_sprite != nullptr)
            g_sprite->Release();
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
    g_device = CreateFloorDevice(g_direct3d, window, &g_presentParams);
    if (g_device == nullptr)
        return 0;
    if (FAILED(D3DXCreateSprite(g_device, &g_sprite)))
        return 0;
    if (FAILED(D3DXCreateFontA(g_device, kFontHeight, kFontWidth, FW_NORMAL, 0, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                               DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontFace, &g_font)))
        return 0;

    if (FAILED(DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                  reinterpret_cast<void**>(&g_directInput), nullptr)))
        return 0;
    if (FAILED(g_directInput->CreateDevice(GUID_SysKeyboard, &g_keyboard, nullptr)))
        return 0;
    if (FAILED(g_keyboard->SetDataFormat(&c_dfDIKeyboard)))
        return 0;
    if (FAILED(g_keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND)))
        return 0;
    g_keyboard->Acquire();

    // No sound device is no reason to stop, as for the program.
    if (SUCCEEDED(DirectSoundCreate8(nullptr, &g_directSound, nullptr))
        && SUCCEEDED(g_directSound->SetCooperativeLevel(window, DSSCL_EXCLUSIVE))) {
        DSBUFFERDESC description;
        ZeroMemory(&description, sizeof(description));
        description.dwSize = sizeof(description);
        description.dwFlags = DSBCAPS_PRIMARYBUFFER;
        if (SUCCEEDED(g_directSound->CreateSoundBuffer(&description, &g_primaryBuffer, nullptr))) {
            WAVEFORMATEX format;
            format.wFormatTag = WAVE_FORMAT_PCM;
            format.nChannels = 2;
            format.nSamplesPerSec = 44100;
            format.nAvgBytesPerSec = 176400;
            format.nBlockAlign = 4;
            format.wBitsPerSample = 16;
            format.cbSize = 18;
            g_primaryBuffer->SetFormat(&format);
        }
    }

    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}
