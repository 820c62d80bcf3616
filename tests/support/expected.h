// What the tests expect of the program where the expectation itself is the
// point: every fact a user sees, written here apart from the program's
// headers, and once. The C++ tests include this file and the Python ones
// read it through facts.py. A deliberate change to one of these facts
// touches its home in the program and this table; a typo in either makes a
// test fail that names both values. Everything else a test needs it takes
// from the program.
#pragma once

#include <cstring>

#include <d3d9.h>
#include <d3dx9.h>

namespace expected {

// The main window: its title, and its client area, which is also the size
// of the picture Direct3D draws.
constexpr wchar_t kTitle[] = L"Vexalune";
constexpr int kClientWidth = 640;
constexpr int kClientHeight = 480;

// What every frame is cleared to (0xAARRGGBB): a dark blue-grey.
constexpr D3DCOLOR kClearColor = 0xFF1E415A;

// The drawn text in UTF-16 (what the program's code page 932 bytes must
// read as), and its colour.
constexpr wchar_t kDrawnText[] = L"フォント文字を表示";
constexpr D3DCOLOR kTextColor = 0xFFFFFFFF;

// How wide the text's strokes reach at the least, in pixels, wherever
// nothing cuts it: nine full-width characters 24 pixels high, ~216 (210
// drawn by Wine 8's and Wine 10's D3DX). A font without these glyphs draws
// nine boxes half as wide (105).
constexpr int kUncutTextMinWidth = 206;

// Where the text's box starts, in pixels right of and below the mouse
// cursor's hot spot.
constexpr int kTextOffsetX = 0;
constexpr int kTextOffsetY = 0;

} // namespace expected

// What one frame must leave on the device before anything is drawn: the
// state, in the order it is sent, the light and the two transforms.
namespace frame_state {

struct Setting {
    const char* name;
    DWORD state;
    DWORD value;
};

// Render states, first of all.
inline const Setting kRenderStates[] = {
    {"ZENABLE", D3DRS_ZENABLE, D3DZB_TRUE},
    {"NORMALIZENORMALS", D3DRS_NORMALIZENORMALS, TRUE},
    {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE, TRUE},
    {"DESTBLEND", D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {"SRCBLEND", D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
    {"CULLMODE", D3DRS_CULLMODE, D3DCULL_CCW},
};

// Texture stage 0, next.
inline const Setting kTextureStageStates[] = {
    {"COLOROP", D3DTSS_COLOROP, D3DTOP_MODULATE},   {"COLORARG2", D3DTSS_COLORARG2, D3DTA_DIFFUSE},
    {"ALPHAARG2", D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}, {"COLORARG1", D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {"ALPHAOP", D3DTSS_ALPHAOP, D3DTOP_MODULATE},   {"ALPHAARG1", D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
};

// Sampler 0, next.
inline const Setting kSamplerStates[] = {
    {"MINFILTER", D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
    {"MAGFILTER", D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
};

// Render states sent after light 0 is enabled.
inline const Setting kLightingStates[] = {
    {"LIGHTING", D3DRS_LIGHTING, TRUE},
    {"AMBIENT", D3DRS_AMBIENT, 0xFFFFFFFF},
    {"SPECULARENABLE", D3DRS_SPECULARENABLE, TRUE},
    {"DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL},
    {"SPECULARMATERIALSOURCE", D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL},
    {"AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {"EMISSIVEMATERIALSOURCE", D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {"LOCALVIEWER", D3DRS_LOCALVIEWER, FALSE},
};

// Then the vertex format, and last the shading mode.
constexpr DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
inline const Setting kShadeMode = {"SHADEMODE", D3DRS_SHADEMODE, D3DSHADE_GOURAUD};

// The projection's arguments, in single precision: 10 degrees, and the
// client area's width over its height.
constexpr float kFovY = 0.17453292f;
constexpr float kAspect = static_cast<float>(expected::kClientWidth) / static_cast<float>(expected::kClientHeight);
constexpr float kNear = 100.0f;
constexpr float kFar = 10000.0f;

// The camera, and the light shining from the eye towards the target.
inline const D3DXVECTOR3 kEye(2000.0f, 500.0f, 2000.0f);
inline const D3DXVECTOR3 kTarget(0.0f, 120.0f, 0.0f);
inline const D3DXVECTOR3 kUp(0.0f, 1.0f, 0.0f);

// Light 0, every byte of it: what is not set is zero.
inline D3DLIGHT9 Light()
{
    D3DLIGHT9 light;
    std::memset(&light, 0, sizeof(light));
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
    light.Specular = {0.8f, 0.8f, 0.8f, 1.0f};
    light.Ambient = {0.2f, 0.2f, 0.2f, 1.0f};
    light.Direction = {2000.0f, 380.0f, 2000.0f};
    light.Range = 10000.0f;
    light.Falloff = 1.0f;
    light.Phi = 3.1415927f;
    return light;
}

} // namespace frame_state
