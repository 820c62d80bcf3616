"""What the shipped exes' headers must say, for each target: stated here
once, independently of the build files that make it so."""

# IMAGE_DLLCHARACTERISTICS_* flags (without the prefix), per machine.
DLL_CHARACTERISTICS = {
    'i386': {'DYNAMIC_BASE', 'NX_COMPAT', 'NO_SEH', 'TERMINAL_SERVER_AWARE'},
    'x86_64': {'HIGH_ENTROPY_VA', 'DYNAMIC_BASE', 'NX_COMPAT', 'TERMINAL_SERVER_AWARE'},
}

# The oldest Windows whose functions the exes import, as (major, minor):
# Vista, for GetTickCount64.
WINDOWS_VERSION = (6, 0)

# DLLs that every Windows running the program ships (lower case). Anything
# else, in particular the MinGW runtime DLLs, must not be imported.
SYSTEM_DLLS = {
    'kernel32.dll', 'user32.dll', 'gdi32.dll', 'msvcrt.dll', 'ucrtbase.dll',
    'advapi32.dll', 'shell32.dll', 'ole32.dll', 'oleaut32.dll', 'comctl32.dll',
    'comdlg32.dll', 'shlwapi.dll', 'winmm.dll', 'version.dll', 'ws2_32.dll',
    'imm32.dll', 'dwmapi.dll', 'uxtheme.dll', 'ntdll.dll', 'bcrypt.dll',
    'd3d9.dll', 'dsound.dll', 'dinput8.dll', 'xinput1_3.dll', 'xinput1_4.dll',
    'xinput9_1_0.dll',
}

# What the program itself writes into its image at run time, by symbol: the
# D3DX entry points it loads at start (d3dx9_35.dll comes with the DirectX
# End-User Runtime, not with Windows, so it is neither imported nor
# delay-loaded).
WRITTEN_AT_RUN_TIME = ['g_d3dx']

# Functions of the program's own code that -fstack-protector-strong must
# guard (each has an address-taken local), as nm -C names them.
GUARDED_FUNCTIONS = {
    'i386': ['WinMain@16', 'RenderFrame()'],
    'x86_64': ['WinMain', 'RenderFrame()'],
}
