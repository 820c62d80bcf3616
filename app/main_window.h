// The main window: its class, its creation and the globals that name it.
#pragma once

#include <windows.h>

extern HINSTANCE g_instance;
extern HWND g_mainWindow;
extern char g_titleText[100];
extern char g_windowClassName[100];

ATOM RegisterMainWindowClass(HINSTANCE instance);

// Creates, sizes and shows the main window and starts the frame timer:
// a window with a frame, or a borderless full-screen popup. The mode is the
// caller's, as for the graphics device; WinMain passes kWindowed. FALSE,
// after telling the user, when the window cannot be created.
BOOL CreateMainWindow(HINSTANCE instance, int showCommand, bool windowed);
