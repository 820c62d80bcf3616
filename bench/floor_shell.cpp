#include "bench/floor_shell.h"

#include <cstring>

#include "app/config.h"
#include "app/main_window.h"
#include "app/release_and_clear.h"
#include "app/subsystems.h"
#include "graphics/graphics_device.h"
#include "input/keyboard_input.h"
#include "res/resource.h"
#include "sound/sound_device.h"

IDirect3DDevice9* g_floorDevice;
D3DPRESENT_PARAMETERS g_floorPresentParams;

// The program's keyboard and sound, by its own code; the program defines
// these beside its other subsystems (app/subsystems.cpp).
KeyboardInput* g_keyboard = nullptr;
SoundDevice* g_sound = nullptr;

namespace {

enum Feature : unsigned {
    kMenu = 1u << 0,
    kIcons = 1u << 1,
    kAccelerators = 1u << 2,
    kKeyboard = 1u << 3,
    kSound = 1u << 4,
};

struct FeatureName {
    const char* name;
    unsigned feature;
};

constexpr FeatureName kFeatureNames[] = {
    {"menu", kMenu}, {"icons", kIcons}, {"accelerators", kAccelerators}, {"keyboard", kKeyboard}, {"sound", kSound},
};
constexpr unsigned kAllFeatures = kMenu | kIcons | kAccelerators | kKeyboard | kSound;

IDirect3D9* g_direct3d;

// false for a name that is not a feature's.
bool ParseFeatures(const char* commandLine, unsigned* features)
{
    if (commandLine[0] == '\0') {
        *features = kAllFeatures;
        return true;
    }
    *features = 0;
    if (std::strcmp(commandLine, "none") == 0)
        return true;
    const char* name = commandLine;
    while (true) {
        const size_t length = std::strcspn(name, ",");
        bool known = false;
        for (const FeatureName& entry : kFeatureNames) {
            if (std::strlen(entry.name) == length && std::strncmp(entry.name, name, length) == 0) {
                *features |= entry.feature;
                known = true;
            }
        }
        if (!known)
            return false;
        if (name[length] == '\0')
            return true;
        name += length + 1;
    }
}

// The program's class, as its own code registered it, registered again
// without the menu or the icons that this run leaves out.
bool LeaveOutOfClass(HINSTANCE instance, unsigned features)
{
    if ((features & (kMenu | kIcons)) == (kMenu | kIcons))
        return true;
    WNDCLASSEXA windowClass;
    windowClass.cbSize = sizeof(windowClass);
    if (!GetClassInfoExA(instance, g_windowClassName, &windowClass) || !UnregisterClassA(g_windowClassName, instance))
        return false;
    windowClass.lpszClassName = g_windowClassName;
    if ((features & kMenu) == 0)
        windowClass.lpszMenuName = nullptr;
    if ((features & kIcons) == 0) {
        windowClass.hIcon = nullptr;
        windowClass.hIconSm = nullptr;
    }
    return RegisterClassExA(&windowClass) != 0;
}

// Hardware vertex processing, else software, as the program asks.
bool CreateDevice(HWND window)
{
    g_direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (g_direct3d == nullptr)
        return false;
    D3DDISPLAYMODE displayMode;
    ZeroMemory(&displayMode, sizeof(displayMode));
    g_direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode);
    g_floorPresentParams = PresentParameters(kWindowed, kClientWidth, kClientHeight, displayMode.Format);
    return SUCCEEDED(g_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING, &g_floorPresentParams, &g_floorDevice))
           || SUCCEEDED(g_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &g_floorPresentParams,
                                                 &g_floorDevice));
}

} // namespace

// What the program's window procedure calls on activation and destruction,
// as the program does it for the subsystems a floor has.
void OnActivate(WPARAM wParam)
{
    if (g_keyboard != nullptr)
        SetKeyboardAcquired(wParam != 0);
}

void ShutdownSubsystems()
{
    KillTimer(g_mainWindow, kFrameTimerId);
    delete g_sound;
    g_sound = nullptr;
    delete g_keyboard;
    g_keyboard = nullptr;
    StopDrawing();
    ReleaseAndClear(g_floorDevice);
    ReleaseAndClear(g_direct3d);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand)
{
    // A name that is no feature's ends the floor before it has a window,
    // with a code the benchmark shows.
    unsigned features;
    if (!ParseFeatures(commandLine, &features))
        return 2;

    LoadStringA(instance, RES_TITLE, g_titleText, sizeof(g_titleText));
    LoadStringA(instance, RES_MAIN, g_windowClassName, sizeof(g_windowClassName));
    RegisterMainWindowClass(instance);
    if (!LeaveOutOfClass(instance, features) || !CreateMainWindow(instance, showCommand, kWindowed))
        return 0;
    const HACCEL accelerators = (features & kAccelerators) != 0 ? LoadAcceleratorsA(instance, MAKEINTRESOURCEA(RES_MAIN))
                                                                : nullptr;

    if (!CreateDevice(g_mainWindow) || !StartDrawing(g_floorDevice))
        return 0;
    if ((features & kKeyboard) != 0) {
        g_keyboard = new KeyboardInput;
        if (InitKeyboard() != 0)
            return 0;
    }
    // No sound device is no reason to stop, as for the program.
    if ((features & kSound) != 0) {
        g_sound = new SoundDevice;
        InitSound();
    }

    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (accelerators == nullptr || !TranslateAcceleratorA(message.hwnd, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return static_cast<int>(message.wParam);
}
