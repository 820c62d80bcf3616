"""harness.verdict on the evidence of failed runs as the suite saw them:
Wine's logs of the 64-bit and of the emulated 32-bit Wine, GoogleTest's
reports, the ways a process ends, and the step of an end-to-end test. One
table, evidence -> verdict, and the words of the evidence the verdict
must repeat.

  pytest tests/support/test_verdict.py
"""

import signal

import pytest

from harness import verdict
from harness.verdict import NEVER_REACHED, PASSED_THEN_ENDED, PROGRAM_FAILED, START, Status

PROGRAM = '/build/win32/tests/app/app_window_shell.exe'

# GoogleTest's reports, as the program writes them (GTEST_OUTPUT), and what
# else may stand at that path.
PASSED = '<?xml version="1.0" encoding="UTF-8"?>\n' \
         '<testsuites tests="4" failures="0" disabled="0" errors="0" name="AllTests"></testsuites>\n'
FAILED = PASSED.replace('failures="0"', 'failures="1"')
ERRORS = PASSED.replace('errors="0"', 'errors="2"')
NO_TESTS = PASSED.replace('tests="4"', 'tests="0"')
# What --gtest_list_tests writes: the tests, no outcome.
LISTING = '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="4" name="AllTests"></testsuites>\n'
TRUNCATED = PASSED[:60]
MISSING = 'no report written'

# The emulated 32-bit Wine's log, with +pid and trace+loaddll: the processes
# and their exes, then what happened in them.
LOADED = [
    '0020:0024:trace:loaddll:build_module Loaded L"Z:\\\\build\\\\win32\\\\tests\\\\app\\\\app_window_shell.exe" at 00400000: native',
    '0038:003c:trace:loaddll:build_module Loaded L"C:\\\\windows\\\\system32\\\\services.exe" at 00400000: builtin',
    '009c:00a0:trace:loaddll:build_module Loaded L"C:\\\\windows\\\\system32\\\\explorer.exe" at 00400000: builtin',
]
TRAP_EXPLORER = '009c:00a8:err:seh:segv_handler Got unexpected trap -1'
TRAP_SERVICES = '0038:0040:err:seh:segv_handler Got unexpected trap -1'
TRAP_PROGRAM = '0020:00b8:err:seh:segv_handler Got unexpected trap -1'
TRAP_UNNAMED = '00f0:00f4:err:seh:segv_handler Got unexpected trap -1'
QEMU = 'qemu: uncaught target signal 11 (Segmentation fault) - core dumped'
# What explorer.exe's second thread logs at start in most emulated runs,
# passing ones too, before qemu ends explorer.exe.
EXPLORER_THREAD = '009c:00a8:err:seh:NtRaiseException Unhandled exception code c0000005 flags 0 addr 0x7bc5d1a0'
GTEST_FAILURE = 'tests/app/window_shell_test.cpp:133: Failure'

# Wine's own words when it could not start the desktop for the program, as
# the suite logged them under load, with the lines around them.
NO_EXPLORER = '0110:err:win:get_desktop_window failed to start explorer c00000e5'
NO_DRIVER = '00bc:00c0:err:winediag:nodrv_CreateWindow L"The explorer process failed to start."'
USER32_NO_EXPLORER = [
    'err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018',
    NO_EXPLORER,
    '0110:err:winediag:nodrv_CreateWindow L"The explorer process failed to start."',
]
ONLY_THE_WINDOW = [
    '00bc:00c0:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver could be loaded.',
    NO_DRIVER,
]
ACCESS_VIOLATION = '00bc:00cc:err:seh:NtRaiseException Unhandled exception code c0000005 flags 0 addr 0x7b62dd7c'
NO_DRIVER_OTHERWISE = [
    '0110:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver could be loaded.',
    '0110:err:winediag:nodrv_CreateWindow L"Make sure that your X server is running and that $DISPLAY is set '
    'correctly."',
]
EXPLORER_LOADED = ('0024:trace:loaddll:build_module Loaded L"C:\\windows\\system32\\explorer.exe" at '
                   '0000000140000000: builtin')
# A null pointer written to under the 64-bit Wine, without +pid.
CRASH_64 = [
    'wine: Unhandled page fault on write access to 0000000000000000 at address 0000000140001549 (thread 0024), '
    'starting debugger...',
    '0024:err:seh:start_debugger Couldn\'t start debugger L"winedbg --auto 32 48" (126)',
]

SIGKILL, SIGSEGV = -signal.SIGKILL, -signal.SIGSEGV
RUNNING = None
PIXELS = 'first_frame_cleared_with_text_at_pointer'
EXIT = 'assert_exits_cleanly'

# (what, return code, ended by us, Wine's log, report, step, verdict, words
# the verdict must say)
CASES = [
    # A test program that Wine's server ended.
    ('SIGKILL after every test passed', SIGKILL, None, [], PASSED, None, PASSED_THEN_ENDED,
     ['all 4 of its tests passed']),
    ('SIGKILL after a failed test', SIGKILL, None, [], FAILED, None, PROGRAM_FAILED,
     ['records 1 failed test of 4', 'died by SIGKILL']),
    ('SIGKILL after tests errored', SIGKILL, None, [], ERRORS, None, PROGRAM_FAILED, ['records 2 failed tests']),
    ('SIGKILL after no tests ran', SIGKILL, None, [], NO_TESTS, None, PROGRAM_FAILED, ['died by SIGKILL']),
    ('SIGKILL after a listing of the tests', SIGKILL, None, [], LISTING, None, PROGRAM_FAILED, ['died by SIGKILL']),
    ('SIGKILL after a report cut off', SIGKILL, None, [], TRUNCATED, None, PROGRAM_FAILED, ['died by SIGKILL']),
    ('SIGKILL without a report', SIGKILL, None, [], MISSING, None, PROGRAM_FAILED, ['died by SIGKILL']),
    ('ended by us near the bound after every test passed', SIGKILL, verdict.TIMED_OUT, [], PASSED, None,
     PROGRAM_FAILED, ['near the test\'s bound']),
    # A test program and the desktop.
    ('failed to start explorer', 1, None, [NO_EXPLORER], MISSING, None, NEVER_REACHED, [NO_EXPLORER]),
    ('user32 could not start explorer', 1, None, USER32_NO_EXPLORER, MISSING, None, NEVER_REACHED, [NO_EXPLORER]),
    ('only the window without a driver says it', 1, None, ONLY_THE_WINDOW, MISSING, None, NEVER_REACHED,
     [NO_DRIVER]),
    ('failed to start explorer, yet a failed test', 1, None, [NO_EXPLORER], FAILED, None, PROGRAM_FAILED,
     ['records 1 failed test']),
    ('no driver, then a crash', 5, None, [NO_DRIVER, ACCESS_VIOLATION], MISSING, None, PROGRAM_FAILED,
     ['a fault in a process the log does not name']),
    ('no driver, then qemu\'s report', 1, None, ONLY_THE_WINDOW + ['  ' + QEMU], MISSING, None, PROGRAM_FAILED,
     ['qemu reported a signal']),
    ('no driver for another reason', 1, None, NO_DRIVER_OTHERWISE, MISSING, None, PROGRAM_FAILED,
     ['nothing puts the failure outside the program']),
    ('explorer loaded, as every start does', 1, None, [EXPLORER_LOADED], MISSING, None, PROGRAM_FAILED,
     ['nothing puts']),
    ('a crash under the 64-bit Wine', 5, None, CRASH_64, MISSING, None, PROGRAM_FAILED, ['Couldn\'t start debugger']),
    # A test program under the emulated Wine.
    ('a failed test', 1, None, LOADED + [GTEST_FAILURE], FAILED, None, PROGRAM_FAILED, ['records 1 failed test']),
    ('a trap in explorer.exe, no report', 1, None, LOADED + [TRAP_EXPLORER], MISSING, None, NEVER_REACHED,
     ['the emulator failed in explorer.exe', TRAP_EXPLORER.split(' ', 1)[1]]),
    ('a trap in explorer.exe, one failed test in the report', 1, None, LOADED + [TRAP_EXPLORER], FAILED, None,
     PROGRAM_FAILED, ['records 1 failed test of 4']),
    ('services.exe wedged, ended by us', SIGKILL, verdict.WEDGED, LOADED + [TRAP_SERVICES] * verdict.WEDGED_AFTER,
     MISSING, None, NEVER_REACHED, ['the emulator failed in services.exe']),
    ('a trap in the program', 41, None, LOADED + [TRAP_PROGRAM], MISSING, None, PROGRAM_FAILED,
     ['faulted in its own process']),
    ('traps in explorer.exe and in the program', 41, None, LOADED + [TRAP_EXPLORER, TRAP_PROGRAM], MISSING, None,
     PROGRAM_FAILED, ['faulted in its own process']),
    ('a trap in a process the log does not name', 1, None, LOADED + [TRAP_UNNAMED], MISSING, None, PROGRAM_FAILED,
     ['does not name']),
    ('killed by SIGSEGV, qemu\'s report in the log', SIGSEGV, None, LOADED + [QEMU], MISSING, None, PROGRAM_FAILED,
     ['died by SIGSEGV', 'qemu reported a signal']),
    ('killed by SIGSEGV, a trap in explorer.exe and qemu\'s report', SIGSEGV, None, LOADED + [TRAP_EXPLORER, QEMU],
     MISSING, None, PROGRAM_FAILED, ['died by SIGSEGV']),
    ('qemu\'s report beside a failure', 1, None, LOADED + [QEMU], MISSING, None, PROGRAM_FAILED,
     ['qemu reported a signal, which no line places in another process']),
    ('explorer.exe\'s usual death beside a failed test', 1, None, LOADED + [EXPLORER_THREAD, QEMU], FAILED, None,
     PROGRAM_FAILED, ['records 1 failed test']),
    # The real program, end to end: no report; the step that failed.
    ('qemu\'s report while the program runs, a pixel check failed', RUNNING, None, LOADED + [QEMU], None, PIXELS,
     PROGRAM_FAILED, ['(running) at the step %s' % PIXELS, 'qemu reported']),
    ('failed to start explorer before the first window', RUNNING, None, [NO_EXPLORER], None, START, NEVER_REACHED,
     [NO_EXPLORER]),
    ('failed to start explorer, a later step failed', RUNNING, None, [NO_EXPLORER], None, PIXELS, PROGRAM_FAILED,
     ['it failed after its start', 'beside it, Wine could not start the desktop']),
    ('failed to start explorer, killed by SIGSEGV at the start', SIGSEGV, None, [NO_EXPLORER], None, START,
     PROGRAM_FAILED, ['died by SIGSEGV']),
    ('a trap in explorer.exe before the first window', 0, None, LOADED + [TRAP_EXPLORER], None, START, NEVER_REACHED,
     ['(exit code 0) at the step start', 'explorer.exe']),
    ('a trap in explorer.exe, exit code 1 on the way out', 1, None, LOADED + [TRAP_EXPLORER], None, EXIT,
     PROGRAM_FAILED, ['(exit code 1) at the step %s' % EXIT]),
    ('exit code 1 on the way out, nothing in the log', 1, None, LOADED, None, EXIT, PROGRAM_FAILED,
     ['it failed after its start']),
]


def report_at(tmp_path, text):
    """What harness.verdict reads of a report written as text (MISSING:
    none), or None for a program that writes none."""
    if text is None:
        return None
    path = tmp_path / 'report.xml'
    if text != MISSING:
        path.write_text(text)
    return verdict.read_report(str(path))


@pytest.mark.parametrize('returncode, ended_by, log, report, step, kind, words', [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_the_verdict_on_the_evidence(tmp_path, returncode, ended_by, log, report, step, kind, words):
    evidence = verdict.Evidence(PROGRAM, Status.of(returncode, ended_by), log, report_at(tmp_path, report), step)
    judged = verdict.classify(evidence)
    print(judged.text)
    assert judged.kind == kind
    assert judged.text.startswith('%s: app_window_shell.exe (' % kind)
    for said in words:
        assert said in judged.text
    assert '\n' not in judged.text


def test_a_process_trapping_over_and_over_is_wedged_the_program_never():
    assert verdict.wedged(LOADED + [TRAP_EXPLORER] * verdict.WEDGED_AFTER, PROGRAM) == 'explorer.exe'
    assert verdict.wedged(LOADED + [TRAP_EXPLORER] * (verdict.WEDGED_AFTER - 1), PROGRAM) is None
    assert verdict.wedged(LOADED + [TRAP_PROGRAM] * 50, PROGRAM) is None
    # Unhandled exceptions are not traps: Wine does not raise them again.
    assert verdict.wedged(LOADED + [EXPLORER_THREAD] * 50, PROGRAM) is None
