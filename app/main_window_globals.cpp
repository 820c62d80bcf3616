// The globals that name the main window, in a file of their own: the
// graphics, keyboard and sound code all reach the window through
// g_mainWindow, and their tests link this rather than the window code.
#include "app/main_window.h"

HINSTANCE g_instance = nullptr;
HWND g_mainWindow = nullptr;
char g_titleText[100];
char g_windowClassName[100];
