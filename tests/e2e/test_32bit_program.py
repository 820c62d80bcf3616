"""End-to-end: the release (32-bit) vexalune.exe as built, under the 32-bit
Wine (tools/wine32/env.sh; emulated unless Debian's wine32:i386 runs here),
on a desktop of its own: the first frame, the text following the pointer,
the About box, both ways out, the client area's size, and that the process
is the 32-bit program.

  pytest tests/e2e/test_32bit_program.py [--exe32 build/win32/vexalune.exe]

Emulated, the program draws fewer frames a second and takes many seconds
to its first frame (the test prints when it came), so the deadlines are
longer than the 64-bit tests' ones;
each is polled, and what the program draws is given frames, which come at
the emulator's pace. When a check fails, the failure gives harness.verdict's
verdict on it, with the program's state and the windows shown. Only a start
that never reached the program is made once more (by
Session.launch_on_desktop); a failure after it is never run again.
"""

import os

import pytest

from facts import EXPECTED_CLEAR_COLOR, EXPECTED_CLIENT_SIZE, EXPECTED_UNCUT_TEXT_MIN_WIDTH
from harness import verdict
from harness.pixels import TextLayout
from harness.session import ABOUT_TITLE
from harness.waits import DesktopError
from harness.wine import Wine

START_SECONDS = 90
# Frames for the text to follow the pointer: the emulated program handles
# the pointer's move more slowly than it draws.
TEXT_FRAMES = 40
EXIT_SECONDS = 30
# Where the pointer waits before the program starts: inside the client area
# wherever the window manager puts the window on the 1024x768 screen.
POINTER_AT_START = (400, 300)


# This file's program is the release build's, whatever --exe says.
@pytest.fixture(scope='module')
def exe(exe32):
    return exe32


@pytest.fixture(scope='module')
def wine(exe):
    # Under CTest the fixture wine32 makes it first; run by hand on a
    # machine where tools/wine32/setup.sh never ran, there is none to test.
    made = Wine.for_exe(exe)
    if made.env['VEXALUNE_WINE32_MODE'] == 'none':
        pytest.skip('no 32-bit Wine on this machine yet: tools/wine32/setup.sh makes it')
    made.ensure_prefix()
    return made


class Run:
    """The program started under the 32-bit Wine, and its steps, each of
    whose failures says harness.verdict's verdict on it."""

    def __init__(self, open_session, launch, wine):
        self.open_session, self.launch, self.wine = open_session, launch, wine
        self.session = None

    def start(self):
        """The program started, a Program."""
        self.session = self.open_session()
        self.session.move_pointer(*POINTER_AT_START)
        program = self.launch(self.session, timeout=START_SECONDS)
        print('first frame %.1f s after the start' % program.first.seconds, flush=True)
        return program

    def check(self, step, *args, **kwargs):
        """Runs one step; a failure gives the verdict on it."""
        try:
            return step(*args, **kwargs)
        except (AssertionError, DesktopError, pytest.fail.Exception) as error:
            raise AssertionError('%s\n%s' % (error, self.judged(step))) from None

    def judged(self, step):
        session = self.session
        if session is None or session.program is None:
            return 'no program started'
        name = verdict.START if step == self.start else step.__name__
        try:
            shown = 'windows shown: %r' % [title for _, title, _ in session.windows()]
        except Exception as error:  # the X server may be what failed
            shown = 'windows unknown: %s' % error
        return '%s; %s' % (session.verdict(name).text, shown)


@pytest.fixture
def run(open_session, launch, wine):
    return Run(open_session, launch, wine)


def test_frames_text_about_box_and_exit_by_menu(run, exits_cleanly):
    program = run.check(run.start)
    session, window, client, first = run.session, program.window, program.client, program.first

    def is_the_32_bit_program():
        process = session.program_process()
        print('program process: %r, runs %s' % (process, os.readlink('/proc/%d/exe' % process.pid)), flush=True)
        assert os.path.realpath(process.module_path) == os.path.realpath(session.exe), process
        assert process.machine == 'i386', process
        # Emulated, the Linux process is the release's qemu (qemu-i386-static
        # on Debian 12, qemu-i386 on Debian 13), as setup.sh registered it:
        # the program really runs emulated, under that emulator.
        if run.wine.emulated:
            qemu = run.wine.env['VEXALUNE_WINE32_QEMU']
            assert os.path.realpath('/proc/%d/exe' % process.pid) == os.path.realpath(qemu), qemu
    run.check(is_the_32_bit_program)

    assert tuple(client[2:]) == EXPECTED_CLIENT_SIZE, 'client area %r' % (client,)

    def first_frame_cleared_with_text_at_pointer():
        pointer = (POINTER_AT_START[0] - client[0], POINTER_AT_START[1] - client[1])
        layout = TextLayout(first.image, pointer)
        print('first frame: %r' % layout, flush=True)
        # Cleared to the clear colour (no stray pixel outside the text's
        # box) and the text drawn at the pointer. A frame drawn before the
        # pointer was read would show the text elsewhere: that is a failure
        # too.
        assert layout.text_in_box_only(), layout
        assert first.image.pixel(0, 0) == EXPECTED_CLEAR_COLOR
        assert first.image.pixel(EXPECTED_CLIENT_SIZE[0] - 1, EXPECTED_CLIENT_SIZE[1] - 1) == EXPECTED_CLEAR_COLOR
    run.check(first_frame_cleared_with_text_at_pointer)

    def whole_text_follows(pointer):
        program.move_pointer_to(pointer)
        layout, _ = program.wait_for_text(pointer, (), TEXT_FRAMES)
        print('text at %r: %r' % (pointer, layout), flush=True)
        # Its glyphs, not boxes for glyphs the 32-bit Wine's fonts lack.
        left, _, right, _ = layout.glyph_bounds
        assert right - left + 1 >= EXPECTED_UNCUT_TEXT_MIN_WIDTH, layout
    for pointer in [(20, 30), (330, 220)]:
        run.check(whole_text_follows, pointer)

    def about_box_by_accelerator_while_frames_go_on():
        session.key('alt+question', window=window)
        about = session.wait_window(ABOUT_TITLE, timeout=EXIT_SECONDS)
        covered = program.to_client(session.frame_geometry(about))
        below = covered[1] + covered[3] + 20
        for pointer in [(20, below), (320, below + 60)]:
            program.move_pointer_to(pointer)
            # Frames that stopped would leave the text where it was.
            program.wait_for_text(pointer, [covered], TEXT_FRAMES)
        session.key('Escape', window=about)
        session.wait_no_window(ABOUT_TITLE, EXIT_SECONDS)
        assert session.program.poll() is None, 'program still running after the box closed'
    run.check(about_box_by_accelerator_while_frames_go_on)

    # ファイル(F) > アプリケーションの終了(X)
    run.check(session.key, 'alt+f', 'x', window=window)
    run.check(exits_cleanly, session, window, EXIT_SECONDS)


def test_alt_f4_exits_with_code_0(run, exits_cleanly):
    program = run.check(run.start)
    run.check(run.session.key, 'alt+F4', window=program.window)
    run.check(exits_cleanly, run.session, program.window, EXIT_SECONDS)

