// Floor A of the benchmark: Vexalune's frame written the plainest way, in
// one function, so that bench/benchmark.py can tell what the program's own
// structure costs on top of the calls it makes.
//
// It makes the same calls as the program, with the same arguments and in the
// same order: on the program's own window, device, keyboard and sound
// (bench/floor_shell.h), the sprite and the D3DX font, and per frame the
// same state, light, camera, cursor read, text and present. What it leaves
// out is the layers between the window procedure and Direct3D.
//
// The program's facts (sizes, colour, text, font) come from its own headers;
// its strings are code page 932, as this file is compiled with the
// program's flags.
#include <windows.h>

#include <d3d9.h>
#include <d3dx9.h>

#include "app/config.h"
#include "app/frame.h"
#include "app/main_window.h"
#include "bench/floor_shell.h"
#include "graphics/graphics_device.h"

static ID3DXSprite* g_sprite;
static ID3DXFont* g_font;
static POINT g_lastCursor;

bool StartDrawing(IDirect3DDevice9* device)
{
    return SUCCEEDED(D3DXCreateSprite(device, &g_sprite))
           && SUCCEEDED(D3DXCreateFontA(device, kFontHeight, kFontWidth, FW_NORMAL, 0, FALSE, SHIFTJIS_CHARSET,
                                        OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontFace,
                                        &g_font));
}

void StopDrawing()
{
    if (g_font != nullptr)
        g_font->Release();
    g_font = nullptr;
    if (g_sprite != nullptr)
        g_sprite->Release();
    g_sprite = nullptr;
}

void RenderFrame()
{
    // The timer runs from before the device exists; nothing pumps
    // messages before the font is there, but a frame must not rely on it.
    if (g_font == nullptr)
        return;
    g_floorDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0);
    g_floorDevice->BeginScene();

    g_floorDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    g_floorDevice->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    g_floorDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    g_floorDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    g_floorDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    g_floorDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    g_floorDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    g_floorDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    g_floorDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    g_floorDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_floorDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    g_floorDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    g_floorDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    g_floorDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    g_floorDevice->LightEnable(0, TRUE);
    g_floorDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    g_floorDevice->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    g_floorDevice->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    g_floorDevice->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    g_floorDevice->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    g_floorDevice->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    g_floorDevice->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    g_floorDevice->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
    g_floorDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    g_floorDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);

    // 10 degrees in single precision, as the program computes it.
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovRH(&projection, 10.0f * 0.0174532924f, static_cast<float>(kClientWidth) / static_cast<float>(kClientHeight), 100.0f, 10000.0f);
    g_floorDevice->SetTransform(D3DTS_PROJECTION, &projection);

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
    g_floorDevice->SetLight(0, &light);

    const D3DXVECTOR3 eye(2000.0f, 500.0f, 2000.0f);
    const D3DXVECTOR3 target(0.0f, 120.0f, 0.0f);
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXMATRIX view;
    D3DXMatrixLookAtRH(&view, &eye, &target, &up);
    g_floorDevice->SetTransform(D3DTS_VIEW, &view);

    POINT cursor;
    if (GetCursorPos(&cursor) && ScreenToClient(g_mainWindow, &cursor))
        g_lastCursor = cursor;

    g_sprite->Begin(D3DXSPRITE_SORT_DEPTH_BACKTOFRONT);
    const LONG left = g_lastCursor.x + kTextOffset.x;
    const LONG top = g_lastCursor.y + kTextOffset.y;
    RECT rect = {left, top, left + kTextBoxSize.cx, top + kTextBoxSize.cy};
    g_font->DrawTextA(g_sprite, kDrawnText, -1, &rect, DT_LEFT | DT_TOP, kTextColor);
    g_sprite->End();

    g_floorDevice->EndScene();
    if (FAILED(g_floorDevice->Present(nullptr, nullptr, nullptr, nullptr))) {
        g_sprite->OnLostDevice();
        g_font->OnLostDevice();
        if (SUCCEEDED(g_floorDevice->Reset(&g_floorPresentParams))) {
            g_sprite->OnResetDevice();
            g_font->OnResetDevice();
        }
    }
}
