// The D3DX runtime (d3dx9_35.dll), which Windows does not ship: it comes
// with the DirectX End-User Runtime. The exe loads it on first use (a
// delay-load import), so that it can start without it and say so.
#pragma once

#include <windows.h>

// TRUE when d3dx9_35.dll can be loaded, and it then stays loaded. Otherwise
// tells the user what to install and returns FALSE.
BOOL CheckD3dxRuntime(HINSTANCE instance);
