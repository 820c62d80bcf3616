// The D3DX functions the graphics code calls, as the exe has them: each goes
// through the entry point that CheckD3dxRuntime resolved at start. The test
// programs link doubles of them, or the toolchain's import library, instead.
#include "app/d3dx_runtime.h"

HRESULT WINAPI D3DXCreateSprite(IDirect3DDevice9* device, ID3DXSprite** sprite)
{
    return g_d3dx.createSprite(device, sprite);
}

HRESULT WINAPI D3DXCreateFontA(IDirect3DDevice9* device, INT height, UINT width, UINT weight, UINT mipLevels,
                               BOOL italic, DWORD charset, DWORD precision, DWORD quality, DWORD pitchAndFamily,
                               const char* faceName, ID3DXFont** font)
{
    return g_d3dx.createFontA(device, height, width, weight, mipLevels, italic, charset, precision, quality,
                              pitchAndFamily, faceName, font);
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, FLOAT fovY, FLOAT aspect, FLOAT zNear, FLOAT zFar)
{
    return g_d3dx.matrixPerspectiveFovRH(out, fovY, aspect, zNear, zFar);
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up)
{
    return g_d3dx.matrixLookAtRH(out, eye, at, up);
}
