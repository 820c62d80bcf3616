#include "app/d3dx_runtime.h"

#include "res/resource.h"

#define D3DX_RUNTIME_DLL L"d3dx9_35.dll"

D3dxEntryPoints g_d3dx = {};

namespace {

// Every other text of the program is code page 932 through the ANSI entry
// points. This one is UTF-16 through MessageBoxW because it is the one a
// user of any locale may meet, before the program has run at all: as ANSI
// text it would be unreadable under any other system code page, its
// English half included.
constexpr wchar_t kMissingRuntimeText[] =
    L"このプログラムの実行に必要な " D3DX_RUNTIME_DLL L" が見つかりません。\n"
    L"Microsoft の DirectX エンド ユーザー ランタイム (DirectX End-User Runtime) を"
    L"インストールしてから、もう一度起動してください。\n"
    L"\n"
    L"This program needs " D3DX_RUNTIME_DLL L", which was not found.\n"
    L"Please install the Microsoft DirectX End-User Runtime, then start the program again.";

// From the system directory only, so that a DLL of the same name planted
// beside the exe is not taken instead. Windows before 8 knows the flag only
// with an update (KB2533623) and otherwise rejects it as an invalid
// parameter; there the ordinary search order is all there is.
HMODULE LoadD3dxRuntime()
{
    const HMODULE module = LoadLibraryExW(D3DX_RUNTIME_DLL, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
        return LoadLibraryW(D3DX_RUNTIME_DLL);
    return module;
}

// FARPROC is a function of no arguments; the cast to the entry point's own
// type goes through void*, the one way GCC accepts without a warning.
template <typename Function>
bool ResolveEntryPoint(HMODULE module, const char* name, Function* function)
{
    const FARPROC address = GetProcAddress(module, name);
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return address != nullptr;
}

// A file of that name without them is no runtime the program can use.
bool ResolveEntryPoints(HMODULE module, D3dxEntryPoints* entryPoints)
{
    return ResolveEntryPoint(module, "D3DXCreateSprite", &entryPoints->createSprite) &&
           ResolveEntryPoint(module, "D3DXCreateFontA", &entryPoints->createFontA) &&
           ResolveEntryPoint(module, "D3DXMatrixPerspectiveFovRH", &entryPoints->matrixPerspectiveFovRH) &&
           ResolveEntryPoint(module, "D3DXMatrixLookAtRH", &entryPoints->matrixLookAtRH);
}

void ReportMissingD3dxRuntime(HINSTANCE instance)
{
    // The title from the string table, whose texts are UTF-16 already.
    wchar_t caption[100];
    if (LoadStringW(instance, RES_TITLE, caption, sizeof(caption) / sizeof(caption[0])) == 0)
        caption[0] = L'\0';
    MessageBoxW(nullptr, kMissingRuntimeText, caption, MB_OK | MB_ICONERROR);
}

} // namespace

bool LoadD3dxEntryPoints()
{
    const HMODULE module = LoadD3dxRuntime();
    if (module == nullptr)
        return false;
    D3dxEntryPoints entryPoints = {};
    if (!ResolveEntryPoints(module, &entryPoints)) {
        FreeLibrary(module);
        return false;
    }
    // Never freed: the table points into it for the rest of the run.
    g_d3dx = entryPoints;
    return true;
}

BOOL CheckD3dxRuntime(HINSTANCE instance)
{
    if (LoadD3dxEntryPoints())
        return TRUE;
    ReportMissingD3dxRuntime(instance);
    return FALSE;
}
