// What both floors of the benchmark share: the program's own window (its
// class, procedure, menu, icons and accelerators) and its keyboard and sound
// devices, by the program's own code and resource script, linked, not
// copied; and the program's Direct3D device, asked for plainly. A floor adds what it draws on the device (bench/floor_a.cpp,
// bench/floor_b.cpp): StartDrawing, StopDrawing and RenderFrame, which the
// program's window procedure calls on each tick (app/frame.h).
//
// The command line names what a run keeps of the program's window and
// devices beyond a plain window with a Direct3D device: a comma-separated
// list of menu, icons, accelerators, keyboard, sound, or "none"; without
// one, a floor keeps them all, as the program has them. bench/benchmark.py
// --features measures them one at a time with it.
#pragma once

#include <windows.h>

#include <d3d9.h>

// The device on the main window, made before StartDrawing and released
// after StopDrawing, and the parameters it was made with (for a Reset).
extern IDirect3DDevice9* g_floorDevice;
extern D3DPRESENT_PARAMETERS g_floorPresentParams;

// The floor's own: what it makes on the device at start (false when it
// could not), and releases at the end.
bool StartDrawing(IDirect3DDevice9* device);
void StopDrawing();
