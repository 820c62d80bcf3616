"""harness.wine_run's verdict on a program that Wine's server ends by
SIGKILL, with a stand-in for the Wine loader that writes the GoogleTest
report it is given (if any) and then dies so: only a stand-in can be
killed at that moment every time."""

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


@pytest.mark.parametrize('text, status', [(text, 0 if passed else 128 + signal.SIGKILL)
                                          for _, text, passed in REPORTS], ids=[name for name, _, _ in REPORTS])
def test_a_program_killed_after_its_report_passes_only_on_that_report(tmp_path, capsys, text, status):
    loader = tmp_path / 'wine'
    loader.write_text(STAND_IN_LOADER)
    loader.chmod(0o755)
    env = {'PATH': os.environ['PATH'], 'WINEPREFIX': str(tmp_path / 'prefix')}
    if text is not None:
        env['REPORT_TEXT'] = text
    run = wine_run.Run(types.SimpleNamespace(loader=str(loader)), env, [str(tmp_path / 'program.exe')],
                       emulated=False, deadline=None)
    try:
        seen = run.run()
    finally:
        shutil.rmtree(run.directory)
    said = capsys.readouterr().err
    print('exit status %d; the run said: %s' % (seen, said))
    assert seen == status
    if status == 0:
        assert 'ended by SIGKILL after its report said that all 4 of its tests passed' in said
    else:
        assert 'the process was ended by SIGKILL' in said
