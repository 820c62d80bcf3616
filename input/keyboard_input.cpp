/*
 * Brings up a DirectInput 8 keyboard for the main window and acquires or releases it. InitKeyboard
 * fills g_keyboard's two pointers step by step, returning the first failing HRESULT and leaving
 * what it made for the destructor. SetKeyboardAcquired toggles acquisition later, doing nothing if
 * no device was made.
 */
#include "input/keyboard_input.h"

#include "app/main_window.h"
#include "app/release_and_clear.h"

namespace {

// Non-exclusive shares the keyboard with other programs; foreground limits acquisition to times
// when the main window is active.
constexpr DWORD kCooperativeLevel = DISCL_NONEXCLUSIVE | DISCL_FOREGROUND;

} // namespace

KeyboardInput::KeyboardInput() : directInput(nullptr), keyboardDevice(nullptr) {}

KeyboardInput::~KeyboardInput()
{
    // The device may still be acquired, so it is let go before its last reference is released.
    if (keyboardDevice != nullptr)
        keyboardDevice->Unacquire();
    ReleaseAndClear(keyboardDevice);
    ReleaseAndClear(directInput);
}

HRESULT InitKeyboard()
{
    // g_keyboard must exist; it is dereferenced without a check.
    KeyboardInput* keyboard = g_keyboard;

    HRESULT result = DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                        reinterpret_cast<void**>(&keyboard->directInput), nullptr);
    if (FAILED(result))
        return result;

    result = keyboard->directInput->CreateDevice(GUID_SysKeyboard, &keyboard->keyboardDevice, nullptr);
    if (FAILED(result))
        return result;

    result = keyboard->keyboardDevice->SetDataFormat(&c_dfDIKeyboard);
    if (FAILED(result))
        return result;

    result = keyboard->keyboardDevice->SetCooperativeLevel(g_mainWindow, kCooperativeLevel);
    if (result == E_NOTIMPL) {
        // The program can go on without the keyboard; say so and carry on.
        // The box's loop may run shutdown, so `keyboard` is not touched again.
        MessageBoxA(nullptr, "DirectInputの初期化に失敗", "ERROR", MB_OK);
        return 0;
    }
    if (FAILED(result))
        return result;

    // Acquire's result is not checked; InitKeyboard returns 0 either way.
    keyboard->keyboardDevice->Acquire();
    return 0;
}

void SetKeyboardAcquired(bool acquire)
{
    // A null device means InitKeyboard failed before or at CreateDevice, so there is nothing to
    // toggle.
    IDirectInputDevice8A* device = g_keyboard->keyboardDevice;
    if (device == nullptr)
        return;
    if (acquire)
        device->Acquire();
    else
        device->Unacquire();
}
