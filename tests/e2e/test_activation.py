"""End-to-end: the real vexalune.exe activated and deactivated for real by a
window manager - minimised and restored, the focus given to another X window
and back, dragged by its caption - with its keyboard device unacquired and
acquired again each time, as Wine's own DirectInput trace reports it, and
its frames going on.

  pytest tests/e2e/test_activation.py [--exe build/win64/vexalune.exe]
"""

import time

import pytest

from facts import CLIENT_SIZE
from harness.waits import DesktopError
# Wine's trace of DirectInput, read as the user's hands read it.
from user_hands import KEYBOARD_CALL, PROGRAM_ENV as TRACE

# Whole client-area updates (Presents) that count as "frames go on": about
# a third of a second of them.
FRAMES_GOING_ON = 10
# Wine traces the keyboard's calls as the program handles its activation;
# this bounds a machine under heavy load (a program that ended fails at once).
TRACE_SECONDS = 10


class Activation:
    """The program with Wine's DirectInput trace on, and its keyboard as the
    trace tells it."""

    def __init__(self, program):
        self.program = program
        self.session = program.session
        self.counter = self.session.frames()
        calls = self.session.until(self.keyboard_calls, TRACE_SECONDS, 'the keyboard acquired at start-up')
        assert calls[0][1] == 'Acquire', calls
        # The program acquires on its one thread; Wine's trace names it.
        self.thread, self.keyboard = calls[0][0], calls[0][2]

    def keyboard_calls(self):
        """[(thread, 'Acquire'|'Unacquire', device)] in the order Wine traced them."""
        return KEYBOARD_CALL.findall(self.session.program_log(0))

    def wait_keyboard_call(self, since, name):
        """The index of the first call `name` of the keyboard after the first
        `since` calls, polled until the deadline."""
        def found():
            calls = self.keyboard_calls()
            for index in range(since, len(calls)):
                if calls[index][1:] == (name, self.keyboard):
                    return index + 1
            return None
        try:
            return self.session.until(found, TRACE_SECONDS, '%s of the keyboard after call %d' % (name, since))
        except DesktopError as error:
            pytest.fail('%s; calls traced: %r' % (error, self.keyboard_calls()[since:]))

    def assert_frames_go_on(self, after, what):
        # The client area's size as the program has it: the frames' own size
        # is checked against the expected one by test_rendering.py.
        try:
            return self.counter.wait_frames(FRAMES_GOING_ON, after, whole=CLIENT_SIZE)
        except DesktopError as error:
            pytest.fail('%s: %s (%d updates of any size since)' % (what, error, len(self.counter.frames(after))))

    def assert_text_follows(self, point):
        client = self.session.client_area(self.program.window)
        self.session.move_pointer(client[0] + point[0], client[1] + point[1])
        self.program.wait_for_text(point, client=client)


@pytest.fixture
def activation(start_program):
    return Activation(start_program(extra_env=TRACE))


def test_minimised_and_restored_the_keyboard_is_released_and_taken_again(activation):
    a, s, window = activation, activation.session, activation.program.window
    a.assert_text_follows((40, 60))
    for round_number in range(2):
        since = len(a.keyboard_calls())
        s.minimize(window)
        released = a.wait_keyboard_call(since, 'Unacquire')
        assert s.program.poll() is None, 'still running while minimised (round %d)' % (round_number + 1)

        restored_at = time.monotonic()
        clicks = s.restore(window)
        print('active again after %d click(s) on it (round %d)' % (clicks, round_number + 1))
        a.wait_keyboard_call(released, 'Acquire')
        a.assert_frames_go_on(restored_at, 'after the restore (round %d)' % (round_number + 1))
        a.assert_text_follows((200 + 100 * round_number, 300))


def test_focus_to_another_window_and_back_releases_and_takes_the_keyboard(activation):
    a, s, window = activation, activation.session, activation.program.window
    a.assert_text_follows((40, 60))
    for round_number in range(2):
        since = len(a.keyboard_calls())
        other = s.open_other_window('another window', (700, 600))
        # The window manager gives a new window the focus.
        other_window = s.until(lambda: s.x.active_window() == other.window and other.window, 10,
                               'another window to be shown and active')
        released = a.wait_keyboard_call(since, 'Unacquire')
        lost_at = time.monotonic()
        a.assert_frames_go_on(lost_at, 'while another window has the focus (round %d)' % (round_number + 1))
        a.assert_text_follows((300, 100 + 200 * round_number))

        s.focus(window)
        a.wait_keyboard_call(released, 'Acquire')
        assert s.x.active_window() != other_window
        a.assert_frames_go_on(time.monotonic(), 'with the focus back (round %d)' % (round_number + 1))
        a.assert_text_follows((100, 200 + 100 * round_number))
        other.close()


def test_dragged_by_its_caption_it_draws_on_during_and_after(activation, exit_seconds):
    a, s, window = activation, activation.session, activation.program.window
    frame = s.frame_geometry(window)
    extents = s.x.property_values(window, '_NET_FRAME_EXTENTS')  # left, right, top, bottom
    # The caption's middle, away from the buttons at its ends.
    grab = (frame[0] + frame[2] // 2, frame[1] + extents[2] // 2)
    offset = (150, 100)
    s.move_pointer(*grab)
    s.press_button(1)
    pressed_at = time.monotonic()
    try:
        steps = 20
        for step in range(1, steps + 1):
            s.move_pointer(grab[0] + offset[0] * step // steps, grab[1] + offset[1] * step // steps)
            time.sleep(0.05)
        # Held still at the end of the drag, as a hand does before it lets go.
        during = a.assert_frames_go_on(pressed_at, 'during the drag')
    finally:
        s.release_button(1)
    released_at = time.monotonic()
    assert during[0]['time'] < released_at, 'frames while the button was held: %r' % during[:3]

    moved = s.until(lambda: s.frame_geometry(window)[:2] == (frame[0] + offset[0], frame[1] + offset[1])
                    and s.frame_geometry(window), 10, 'the window to follow the drag')
    assert moved[2:] == frame[2:], 'size unchanged'
    a.assert_frames_go_on(released_at, 'after the drag')
    a.assert_text_follows((250, 250))
    assert s.program.poll() is None, 'still running'
    s.key('alt+F4', window=window)
    a.program.assert_exits_cleanly(exit_seconds)
