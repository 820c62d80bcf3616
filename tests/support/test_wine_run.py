"""harness.wine_run on what only a stand-in for the Wine loader can do
every time: be killed by SIGKILL right after writing the GoogleTest report
it is given (if any), and fail its first runs with a Wine log and a report
of the shapes the suite saw (harness.verdict judges them; its table is
tests/support/test_verdict.py): only a run that never reached the program
is run once more, and a second run that passed is noted for
scripts/test.sh."""

import os
import shutil
import signal
import types

import pytest

from harness import verdict, wine_run
# The reports and log lines the suite saw, as harness.verdict's table has them.
from test_verdict import (ACCESS_VIOLATION, ERRORS, FAILED, LISTING, NO_DRIVER, NO_EXPLORER, NO_TESTS, PASSED,
                          TRAP_EXPLORER, TRUNCATED)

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


def run_stand_in(tmp_path, capsys, loader_text, emulated=False, **env):
    """harness.wine_run's exit status and what it said on stderr, for a run
    of a program under a stand-in Wine loader (env: its variables), with
    tmp_path as the build tree of its record of second runs."""
    loader = tmp_path / 'wine'
    loader.write_text(loader_text)
    loader.chmod(0o755)
    env = dict(env, PATH=os.environ['PATH'], WINEPREFIX=str(tmp_path / 'prefix'))
    wine = types.SimpleNamespace(loader=str(loader), server='/bin/true')
    run = wine_run.Run(wine, env, [str(tmp_path / 'program.exe')], emulated=emulated, deadline=None,
                       second_runs=str(tmp_path))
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
        assert 'ended by SIGKILL after its complete report said that all 4 of its tests passed' in said
    else:
        assert 'the process was ended by SIGKILL' in said


# A loader whose first FAILING runs fail with LOG as Wine's log and
# REPORT_TEXT, if any, as their report; the runs are counted in RUNS.
FAILING_FIRST_LOADER = r'''#!/bin/sh
echo run >> "$RUNS"
[ "$(wc -l < "$RUNS")" -gt "$FAILING" ] && exit 0
report=$(printf '%s' "${GTEST_OUTPUT#xml:Z:}" | tr '\\' /)
[ -z "$REPORT_TEXT" ] || printf '%s' "$REPORT_TEXT" > "$report"
printf '%s\n' "$LOG" >&2
exit 1
'''
# A trap in explorer.exe as the emulated Wine logs it, with +pid and
# trace+loaddll, beside the program.
TRAP_IN_EXPLORER = (
    '0020:0024:trace:loaddll:build_module Loaded L"Z:\\\\build\\\\program.exe" at 00400000: native\n'
    '009c:00a0:trace:loaddll:build_module Loaded L"C:\\\\windows\\\\system32\\\\explorer.exe" at 00400000: builtin\n'
    + TRAP_EXPLORER)

# (what, Wine's log, report of the failing runs, emulated, failing runs,
# exit status, runs)
AGAIN = [
    ('no explorer, then a good run', NO_EXPLORER, None, False, 1, 0, 2),
    ('no driver, then a good run', NO_DRIVER, None, False, 1, 0, 2),
    ('no explorer twice', NO_EXPLORER, None, False, 2, 1, 2),
    ('no driver, and the program crashed', NO_DRIVER + '\n' + ACCESS_VIOLATION, None, False, 1, 1, 1),
    ('the program crashed', ACCESS_VIOLATION, None, False, 1, 1, 1),
    ('a trap in explorer.exe, then a good run', TRAP_IN_EXPLORER, None, True, 1, 0, 2),
    ('a trap in explorer.exe beside a failed test', TRAP_IN_EXPLORER, FAILED, True, 1, 1, 1),
]


@pytest.mark.parametrize('log, report, emulated, failing, status, runs', [case[1:] for case in AGAIN],
                         ids=[case[0] for case in AGAIN])
def test_only_a_run_that_never_reached_the_program_is_run_once_more(tmp_path, capsys, log, report, emulated,
                                                                      failing, status, runs):
    counted = tmp_path / 'runs'
    seen, said = run_stand_in(tmp_path, capsys, FAILING_FIRST_LOADER, emulated=emulated, RUNS=str(counted),
                              FAILING=str(failing), LOG=log, **({'REPORT_TEXT': report} if report else {}))
    assert (seen, len(counted.read_text().splitlines())) == (status, runs)
    verdicts = [line for line in said.splitlines() if line.startswith('wine-run: ' + verdict.PROGRAM_FAILED)
                or line.startswith('wine-run: ' + verdict.NEVER_REACHED)]
    assert len(verdicts) == min(runs, failing)
    assert said.count('running it once more') == runs - 1
    record = tmp_path / verdict.SECOND_RUNS
    if runs == 2 and status == 0:
        assert verdicts[0].startswith('wine-run: ' + verdict.NEVER_REACHED)
        assert record.read_text() == 'program.exe: %s\n' % verdicts[0][len('wine-run: '):]
    else:
        assert not record.exists()
