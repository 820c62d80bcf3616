/* A d3dx9_35.dll that is not the DirectX runtime's, as a file of that name
   from elsewhere may be: it has one of the entry points the program calls
   and lacks the others. */
#include <windows.h>

__declspec(dllexport) HRESULT WINAPI D3DXCreateSprite(void* device, void** sprite)
{
    (void)device;
    *sprite = NULL;
    return E_FAIL;
}
