// The D3DX runtime (d3dx9_35.dll), which Windows does not ship: it comes
// with the DirectX End-User Runtime. The exe does not import it. It loads
// it at start and takes the few entry points it calls into one table, so
// that it can start without it and say so, and so that no loader or linker
// has to leave an address table of the exe writable for it.
#pragma once

#include <windows.h>

#include <d3dx9.h>

// The D3DX functions the program calls (app/d3dx_imports.cpp), as the
// loaded runtime exports them.
struct D3dxEntryPoints {
    decltype(&D3DXCreateSprite) createSprite;
    decltype(&D3DXCreateFontA) createFontA;
    decltype(&D3DXMatrixPerspectiveFovRH) matrixPerspectiveFovRH;
    decltype(&D3DXMatrixLookAtRH) matrixLookAtRH;
};

// Filled by CheckD3dxRuntime, then only read.
extern D3dxEntryPoints g_d3dx;

// Loads d3dx9_35.dll from the system folder and fills g_d3dx; false, with
// g_d3dx left as it was, when the file is missing or lacks an entry point.
bool LoadD3dxEntryPoints();

// TRUE when d3dx9_35.dll loads from the system folder with every entry
// point the program calls; it then stays loaded and g_d3dx holds them.
// Otherwise tells the user what to install and returns FALSE.
BOOL CheckD3dxRuntime(HINSTANCE instance);
