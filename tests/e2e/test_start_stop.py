"""End-to-end: the real vexalune.exe started and closed as a user would, many
times in a row, each way of closing both right after its first frame and
after it has run a while. Every run must end with exit code 0 within a few
seconds and leave no vexalune.exe behind: a shutdown that races the
device's creation, a timer message after the window is gone, or a process
that lingers once its window is closed shows up in one run of many rather
than in the single run per closing of test_window.py.

  pytest tests/e2e/test_start_stop.py [--exe build/win64/vexalune.exe]
      [--runs 20] [--early-seconds 0] [--late-seconds 2.5] [--exit-seconds 10]

All runs share one X server and one prefix: that is also how a user starts
the program again and again, with Wine's services already up.
"""

import time

import pytest

from harness.waits import DesktopError

CLOSINGS = [
    ('menu exit by keys', lambda session, window: session.key('alt+f', 'x', window=window)),
    ('Alt+F4', lambda session, window: session.key('alt+F4', window=window)),
    # What a window manager's close box sends; Wine makes WM_CLOSE of it.
    ('WM_DELETE_WINDOW', lambda session, window: session.close_window(window)),
]


def schedule(runs, early_seconds, late_seconds):
    """[(closing name, close, timing name, seconds to run before closing)]:
    the closing changes every run and the timing every len(CLOSINGS) runs,
    so the first 2 * len(CLOSINGS) runs hold every pair once."""
    timings = [('early', early_seconds), ('late', late_seconds)]
    result = []
    for index in range(runs):
        closing, close = CLOSINGS[index % len(CLOSINGS)]
        timing, seconds = timings[(index // len(CLOSINGS)) % len(timings)]
        result.append((closing, close, timing, seconds))
    return result


def pytest_generate_tests(metafunc):
    if 'run' in metafunc.fixturenames:
        config = metafunc.config
        runs = schedule(config.getoption('runs'), config.getoption('early_seconds'),
                        config.getoption('late_seconds'))
        metafunc.parametrize('run', list(enumerate(runs, 1)),
                             ids=['%d-%s-%s' % (n, timing, closing) for n, (closing, _, timing, _) in
                                  enumerate(runs, 1)])


@pytest.fixture(scope='module')
def exit_times():
    times = []
    started = time.monotonic()
    yield times
    print('\n%d runs ended cleanly in %.1f s; slowest exit %.2f s'
          % (len(times), time.monotonic() - started, max(times, default=0)), flush=True)


def test_every_run_exits_0_in_time_and_leaves_no_process(shared_session, launch, run, exit_seconds, exit_times):
    number, (closing, close, timing, seconds) = run
    try:
        launched = time.monotonic()
        program = launch(shared_session)
        first_frame = time.monotonic() - launched
        time.sleep(seconds)
        asked = time.monotonic()
        close(shared_session, program.window)
    except DesktopError as error:
        pytest.fail('run %d (%s, %s): %s' % (number, closing, timing, error))
    program.assert_exits_cleanly(exit_seconds)
    exit_times.append(time.monotonic() - asked)
    print('run %2d  %-5s first frame after %.2f s, exit 0 %.2f s after the close  %s'
          % (number, timing, first_frame, exit_times[-1], closing), flush=True)
