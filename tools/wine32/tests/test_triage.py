"""The verdicts tools/wine32/triage.py gives on Wine logs of the shapes the
emulated 32-bit Wine produced here: a fault in another process is the
emulator's; one in the program's own process, or none, is the program's.

  pytest tools/wine32/tests/test_triage.py
"""

import pytest

import triage

PROGRAM = '/build/win32/tests/app/app_window_shell.exe'
LOADED = [
    '0020:0024:trace:loaddll:build_module Loaded L"Z:\\\\build\\\\win32\\\\tests\\\\app\\\\app_window_shell.exe" at 00400000: native',
    '0038:003c:trace:loaddll:build_module Loaded L"C:\\\\windows\\\\system32\\\\services.exe" at 00400000: builtin',
    '009c:00a0:trace:loaddll:build_module Loaded L"C:\\\\windows\\\\system32\\\\explorer.exe" at 00400000: builtin',
]
TRAP_EXPLORER = '009c:00a8:err:seh:segv_handler Got unexpected trap -1'
TRAP_PROGRAM = '0020:00b8:err:seh:segv_handler Got unexpected trap -1'
QEMU = 'qemu: uncaught target signal 11 (Segmentation fault) - core dumped'
# What explorer.exe's second thread logs at start in most emulated runs,
# passing ones too, before qemu ends explorer.exe.
EXPLORER_THREAD = '009c:00a8:err:seh:NtRaiseException Unhandled exception code c0000005 flags 0 addr 0x7bc5d1a0'
GTEST_FAILURE = 'tests/app/window_shell_test.cpp:133: Failure'


# (log after the DLL list, exit code, verdict, words the message must hold)
@pytest.mark.parametrize('tail, code, verdict, words', [
    ([TRAP_EXPLORER, QEMU], 0, triage.PASSED, 'passed'),
    ([GTEST_FAILURE], 1, triage.PROGRAM, 'PROGRAM FAILED'),
    ([TRAP_EXPLORER], 1, triage.EMULATOR, 'EMULATOR FAILED in explorer.exe'),
    ([TRAP_EXPLORER, QEMU], 139, triage.EMULATOR, 'EMULATOR FAILED'),
    ([TRAP_PROGRAM], 41, triage.PROGRAM_FAULTED, 'PROGRAM FAILED'),
    ([TRAP_EXPLORER, TRAP_PROGRAM], 41, triage.PROGRAM_FAULTED, 'also failed in explorer.exe'),
    ([QEMU], 139, triage.PROGRAM_FAULTED, 'in its own process'),
    # Only a named process makes a failure the emulator's: a test that
    # failed beside explorer.exe's usual death is the program's.
    ([QEMU], 1, triage.PROGRAM, 'qemu ended a background process'),
    ([GTEST_FAILURE, EXPLORER_THREAD, QEMU], 1, triage.PROGRAM, 'PROGRAM FAILED'),
])
def test_verdicts(tail, code, verdict, words):
    got, message = triage.triage(LOADED + tail, PROGRAM, code)
    print(got, message)
    assert got == verdict, message
    assert words in message


def test_a_process_trapping_over_and_over_is_wedged_the_program_never():
    assert triage.wedged(LOADED + [TRAP_EXPLORER] * triage.WEDGED_AFTER, PROGRAM) == 'explorer.exe'
    assert triage.wedged(LOADED + [TRAP_EXPLORER] * (triage.WEDGED_AFTER - 1), PROGRAM) is None
    assert triage.wedged(LOADED + [TRAP_PROGRAM] * 50, PROGRAM) is None
