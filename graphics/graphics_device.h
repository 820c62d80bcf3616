// The Direct3D 9 objects of the program: Direct3D, the device of the main
// window and the sprite the text is drawn through.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

// What every frame is cleared to, before anything is drawn: a dark blue-grey.
constexpr D3DCOLOR kClearColor = 0xFF1E415A;

// How the device is asked for: a flipped chain with the one back buffer of
// the given size and format, a 16-bit depth buffer, the default interval.
// The benchmark's floors ask for the same device through this too.
inline D3DPRESENT_PARAMETERS PresentParameters(bool windowed, int width, int height, D3DFORMAT backBufferFormat)
{
    D3DPRESENT_PARAMETERS parameters;
    ZeroMemory(&parameters, sizeof(parameters));
    parameters.BackBufferWidth = width;
    parameters.BackBufferHeight = height;
    parameters.BackBufferFormat = backBufferFormat;
    parameters.BackBufferCount = 0;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.MultiSampleQuality = 0;
    parameters.SwapEffect = D3DSWAPEFFECT_FLIP;
    parameters.hDeviceWindow = nullptr;
    parameters.Windowed = windowed ? TRUE : FALSE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    parameters.Flags = 0;
    parameters.FullScreen_RefreshRateInHz = 0;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    return parameters;
}

class GraphicsDevice {
public:
    // Creates the Direct3D object, the device (hardware vertex processing,
    // else software) and the sprite, for the main window. Reports nothing:
    // without a device, `device` stays null and font creation fails next.
    GraphicsDevice(bool windowed, int width, int height);
    ~GraphicsDevice();

    GraphicsDevice(const GraphicsDevice&) = delete;
    GraphicsDevice& operator=(const GraphicsDevice&) = delete;

    D3DCOLOR clearColor;
    UINT adapter;
    float width;
    float height;
    IDirect3D9* direct3d;
    IDirect3DDevice9* device;
    D3DPRESENT_PARAMETERS presentParams;
    D3DLIGHT9 light;
    ID3DXSprite* sprite;
};

extern GraphicsDevice* g_graphics;

// The device of g_graphics, or null when there is none.
IDirect3DDevice9* CurrentDevice();

// Ends the scene and presents it; after a failed present, resets the device
// so that a lost device comes back.
void EndFrame();
