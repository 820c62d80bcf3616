"""What the end-to-end tests share: the real vexalune.exe (--exe) started
under Wine, each session on a desktop of its own (Xvfb and openbox) with a
Wine prefix of its own, copied from the build's (tests/support/harness), so
that the files run beside each other and beside the rest of the suite.

Fixtures:
  wine           the Wine the exe's build tree runs under, with its prefix made
  open_session   opens Sessions (desktop, prefix, window watcher) that end
                 with the test, whatever happens
  start_program  a freshly started program whose client area Direct3D has
                 begun to draw: a Program
  shared_session one session for all the tests of a module, each of which
                 starts a program of its own in it with launch (as a user
                 starts the program again and again: Wine's services up)
  launch         launch(session, timeout=...): the session's program started,
                 a Program; a program the test leaves running is ended
                 after it
  looking_at     one Program for all the tests of a module that only look
                 at it and move the pointer (a start costs seconds), found
                 still running by each
  exits_cleanly  the check that a program ended well

Deadlines here are bounds, not expectations: each is polled, so a quick
machine passes as soon as the thing is seen. What the program draws is
given frames, not seconds (harness.waits.SETTLE_FRAMES).
"""

import time

import pytest

from harness.pixels import TextLayout
from harness.session import Session, end_sessions_on_termination
from harness.waits import SETTLE_FRAMES, DesktopError
from harness.wine import Wine


class Program:
    """A started program: its session, main window, client area (screen x,
    y, width, height) and first frame, and what the tests do with it."""

    def __init__(self, session, first):
        self.session = session
        self.first = first
        self.window, self.client = first.window, first.client

    def move_pointer_to(self, point):
        """Moves the pointer to a point of the client area."""
        self.session.move_pointer(self.client[0] + point[0], self.client[1] + point[1])

    def to_client(self, rect):
        """A screen rectangle in client coordinates."""
        return (rect[0] - self.client[0], rect[1] - self.client[1], rect[2], rect[3])

    def wait_for_text(self, pointer, ignore=(), frames=SETTLE_FRAMES, client=None):
        """Looks after each frame until the text shows in the box at pointer
        (client coordinates) and nowhere else; fails when it still does not
        after that many frames. Returns (layout, seconds it took)."""
        client = client or self.client
        started = time.monotonic()
        seen = []

        def shown():
            seen[:] = [TextLayout(self.session.screenshot(client), pointer, ignore)]
            return seen[0].text_in_box_only()
        try:
            self.session.within_frames(shown, 'the text only in the box at %r' % (pointer,), frames)
        except DesktopError as error:
            pytest.fail('%s; last picture: %r' % (error, seen[0] if seen else None))
        return seen[0], time.monotonic() - started

    def assert_running(self):
        program = self.session.program
        assert program.poll() is None, ('the program ended earlier (exit code %d); it said: %s'
                                        % (program.returncode, self.session.program_log(1500)))

    def assert_exits_cleanly(self, timeout):
        assert_exits_cleanly(self.session, self.window, timeout)


def assert_exits_cleanly(session, window, timeout):
    try:
        code = session.wait_exit(timeout)
    except DesktopError as error:
        pytest.fail(str(error))
    # Wine ends a process whose X connection broke with exit code 1 (Xlib
    # prints "XIO: fatal IO error" first); the log tells that apart from a
    # code the program returned.
    assert code == 0, 'exit code %d; the program said: %s' % (code, session.program_log(1500))
    assert session.program_processes() == [], 'program processes left'
    assert not session.x.is_viewable(window), 'main window still shown'


def start(session, **first_frame):
    """Launches the session's program and waits for its first frame
    (first_frame: Session.wait_first_frame's options), launching it once
    more if Wine could not start the desktop for it."""
    return Program(session, session.launch_on_desktop(lambda: session.wait_first_frame(**first_frame)))


def pytest_sessionstart(session):
    # CTest ends a test that runs too long with SIGTERM first: the sessions'
    # cleanups still run.
    end_sessions_on_termination()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Whether the test itself failed, for the teardowns that print the
    # program's output only then.
    outcome = yield
    report = outcome.get_result()
    if report.when == 'call':
        item.call_failed = report.failed


@pytest.fixture(scope='session')
def exit_seconds(pytestconfig):
    return pytestconfig.getoption('exit_seconds')


@pytest.fixture(scope='session')
def exits_cleanly():
    """exits_cleanly(session, window, timeout): the session's program ends
    with exit code 0 within timeout seconds, leaving no process and its
    window gone; for a window that is no Program's main window."""
    return assert_exits_cleanly


@pytest.fixture(scope='session')
def wine(exe):
    """The Wine of the exe's build tree: the 64-bit one, or the 32-bit one
    for a 32-bit exe; its shared prefix made once."""
    made = Wine.for_exe(exe)
    made.ensure_prefix()
    return made


@pytest.fixture
def open_session(request, exe, wine):
    """open_session(**options): an opened Session of the exe (Session's
    options: desktop options, extra_env, wine), ended with the test."""
    sessions = []

    def opened(**options):
        options.setdefault('wine', wine)
        session = Session(exe, **options)
        sessions.append(session)
        session.open()
        return session
    yield opened
    for session in sessions:
        session.cleanup(failed=getattr(request.node, 'call_failed', True))


@pytest.fixture
def start_program(open_session):
    """start_program(**options): a Program freshly started in a session of
    its own."""
    return lambda **options: start(open_session(**options))


@pytest.fixture(scope='module')
def shared_session(exe, wine):
    session = Session(exe, wine=wine).open()
    yield session
    session.cleanup()


@pytest.fixture
def launch():
    launched = []

    def started(session, **first_frame):
        launched.append(session)
        return start(session, **first_frame)
    yield started
    # A run that failed must not leave its program to the next, which
    # expects to find the only window with the program's title.
    for session in launched:
        session.end_program()


@pytest.fixture(scope='module')
def shared_program(exe, wine):
    session = Session(exe, wine=wine).open()
    try:
        yield start(session)
    finally:
        session.cleanup()


@pytest.fixture
def looking_at(shared_program):
    """The module's shared program, found still running."""
    shared_program.assert_running()
    return shared_program
