"""harness.wine_run's verdicts on what only a stand-in for the Wine loader
can do every time: be killed by SIGKILL right after writing the
GoogleTest report it is given (if any), and fail as a program does when
Wine could not start the desktop for it."""

import os
import shutil
import signal
import types

import pytest

from harness import wine_run

PASSED = '<?xml version="1.0" encoding="UTF-8"?>\n' \
         '<testsuites tests="4" failures="0" disabled="0" errors="0" name="AllTests"></testsuites>\n'
FAILED = PASSED.replace('failures="0"', 'failures="1"')
ERRORS = PASSED.replace('errors="0"', 'errors="2"')
NO_TESTS = PASSED.replace('tests="4"', 'tests="0"')
# What --gtest_list_tests writes: the tests, no outcome.
LISTING = '<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="4" name="AllTests"></testsuites>\n'
TRUNCATED = PASSED[:60]

REPORTS = [
    ('every test passed', PASSED, 4),
    ('a test failed', FAILED, None),
    ('a test errored', ERRORS, None),
    ('no tests ran', NO_TESTS, None),
    ('a listing of the tests', LISTING, None),
    ('cut off', TRUNCATED, None),
    ('no report', None, None),
]

# Where GoogleTest on Wine would write GTEST_OUTPUT=xml:Z:\..., then the
# end Wine's server gives a process that lingers after its exit.
STAND_IN_LOADER = r'''#!/bin/sh
report=$(printf '%s' "${GTEST_OUTPUT#xml:Z:}" | tr '\\' /)
[ -z "$REPORT_TEXT" ] || printf '%s' "$REPORT_TEXT" > "$report"
echo "[  PASSED  ] as far as the output goes"
kill -KILL $$
'''


@pytest.mark.parametrize('text, expected', [(text, expected) for _, text, expected in REPORTS],
                         ids=[name for name, _, _ in REPORTS])
def test_only_a_complete_report_of_passed_tests_counts(tmp_path, text, expected):
    report = tmp_path / 'report.xml'
    if text is not None:
        report.write_text(text)
    seen = wine_run.tests_passed(str(report))
    print('report %r -> %r' % (text, seen))
    assert seen == expected


def run_stand_in(tmp_path, capsys, loader_text, **env):
    """harness.wine_run's exit status and what it said on stderr, for a run
    of a program under a stand-in Wine loader (env: its variables)."""
    loader = tmp_path / 'wine'
    loader.write_text(loader_text)
    loader.chmod(0o755)
    env = dict(env, PATH=os.environ['PATH'], WINEPREFIX=str(tmp_path / 'prefix'))
    run = wine_run.Run(types.SimpleNamespace(loader=str(loader)), env, [str(tmp_path / 'program.exe')],
                       emulated=False, deadline=None)
    try:
        seen = run.run()
    finally:
        shutil.rmtree(run.directory)
    said = capsys.readouterr().err
    print('exit status %d; the run said: %s' % (seen, said))
    return seen, said


@pytest.mark.parametrize('text, status', [(text, 0 if passed else 128 + signal.SIGKILL)
                                          for _, text, passed in REPORTS], ids=[name for name, _, _ in REPORTS])
def test_a_program_killed_after_its_report_passes_only_on_that_report(tmp_path, capsys, text, status):
    seen, said = run_stand_in(tmp_path, capsys, STAND_IN_LOADER, **({'REPORT_TEXT': text} if text else {}))
    assert seen == status
    if status == 0:
        assert 'ended by SIGKILL after its report said that all 4 of its tests passed' in said
    else:
        assert 'the process was ended by SIGKILL' in said


# A loader whose first FAILING runs fail with LOG as Wine's log; the runs
# are counted in RUNS.
FAILING_FIRST_LOADER = r'''#!/bin/sh
echo run >> "$RUNS"
[ "$(wc -l < "$RUNS")" -gt "$FAILING" ] && exit 0
printf '%s\n' "$LOG" >&2
exit 1
'''
# As Wine logged them in the suite, beside a second one.
NO_EXPLORER = '0110:err:win:get_desktop_window failed to start explorer c00000e5'
NO_DRIVER = '00bc:00c0:err:winediag:nodrv_CreateWindow L"The explorer process failed to start."'
ACCESS_VIOLATION = '00bc:00cc:err:seh:NtRaiseException Unhandled exception code c0000005 flags 0 addr 0x7b62dd7c'
RUNS_ONCE_MORE = 'running it once more, since Wine could not start the desktop for it: '

AGAIN = [
    ('no explorer, then a good run', NO_EXPLORER, 1, 0, 2),
    ('no driver, then a good run', NO_DRIVER + '\n' + ACCESS_VIOLATION, 1, 0, 2),
    ('no explorer twice', NO_EXPLORER, 2, 1, 2),
    ('the program crashed', ACCESS_VIOLATION, 1, 1, 1),
]


@pytest.mark.parametrize('log, failing, status, runs', [case[1:] for case in AGAIN], ids=[case[0] for case in AGAIN])
def test_a_run_without_a_desktop_is_run_once_more_and_no_other_failure_is(tmp_path, capsys, log, failing, status,
                                                                            runs):
    counted = tmp_path / 'runs'
    seen, said = run_stand_in(tmp_path, capsys, FAILING_FIRST_LOADER, RUNS=str(counted), FAILING=str(failing),
                              LOG=log)
    assert (seen, len(counted.read_text().splitlines())) == (status, runs)
    assert said.count(RUNS_ONCE_MORE) == runs - 1
    if runs == 2:
        assert RUNS_ONCE_MORE + log.splitlines()[0] in said
