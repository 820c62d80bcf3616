"""harness.xclient's look at where a press goes, on a desktop of its own
(Xvfb and openbox, no Wine): the grabs another client holds, the window at
a point, and the watcher's record of where the window manager put a frame.
A failed drag reports these; they must not say "nothing" while another
client holds the pointer or the frame moved.

  pytest tests/support/test_xclient.py
"""

import time

import pytest
from Xlib import X

from harness.desktop import Desktop
from harness.waits import poll
from harness.xclient import OtherWindow, WindowWatcher, XConnection


@pytest.fixture
def desktop():
    with Desktop() as up:
        yield up


def test_grabs_held_names_what_another_client_holds(desktop):
    other = XConnection(desktop.display)
    try:
        root = other.d.screen().root
        seen = [desktop.x.grabs_held()]
        assert root.grab_pointer(False, 0, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE,
                                 X.CurrentTime) == X.GrabSuccess
        other.d.sync()
        seen.append(desktop.x.grabs_held())
        assert root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime) == X.GrabSuccess
        other.d.sync()
        seen.append(desktop.x.grabs_held())
        other.d.ungrab_pointer(X.CurrentTime)
        other.d.ungrab_keyboard(X.CurrentTime)
        other.d.sync()
        # The probe let go of what it took: the other client can grab again.
        seen.append(desktop.x.grabs_held())
        assert root.grab_pointer(False, 0, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE,
                                 X.CurrentTime) == X.GrabSuccess
        print('grabs seen: %r' % seen)
        assert seen == [[], [('pointer', 'AlreadyGrabbed')],
                        [('pointer', 'AlreadyGrabbed'), ('keyboard', 'AlreadyGrabbed')], []]
    finally:
        other.close()


@pytest.fixture
def framed_window(desktop):
    """Another window at (300, 200), watched from before it shows, and its frame."""
    watcher = WindowWatcher(desktop)
    other = OtherWindow(desktop.display, 'another window', (300, 200))
    try:
        def framed():
            frame = desktop.x.frame_of(other.window)
            return frame if frame != other.window and desktop.x.is_viewable(frame) else None
        yield watcher, other, poll(framed, 10, what='the other window in its frame')
    finally:
        other.close()
        watcher.stop()


def test_buttons_down_are_the_servers(desktop):
    seen = [desktop.x.buttons_down()]
    desktop.x.fake_button(1, True)
    seen.append(desktop.x.buttons_down())
    desktop.x.fake_button(3, True)
    seen.append(desktop.x.buttons_down())
    desktop.x.fake_button(3, False)
    desktop.x.fake_button(1, False)
    seen.append(desktop.x.buttons_down())
    print('buttons down: %r' % seen)
    assert seen == [[], [1], [1, 3], []]


def test_window_at_is_the_frame_there(desktop, framed_window):
    _, _, frame = framed_window
    seen = {point: desktop.x.window_at(*point) for point in [(310, 210), (5, 5)]}
    print('windows at points: %r (frame 0x%x)' % (seen, frame))
    assert seen[(310, 210)] == frame
    assert seen[(5, 5)] is None


def test_watcher_records_where_the_window_manager_moves_a_frame(desktop, framed_window):
    watcher, other, frame = framed_window
    before = desktop.x.geometry(frame)
    since = time.monotonic()
    # As a program moves its own window: the window manager moves the frame.
    other.x.window(other.window).configure(x=500, y=300)
    other.x.d.sync()
    poll(lambda: desktop.x.geometry(frame)[:2] != before[:2], 10, what='the frame to move from %r' % (before,))
    watcher.sync(desktop.x)
    moves = watcher.frame_moves(frame, since)
    print('frame at %r; moves recorded: %r' % (desktop.x.geometry(frame), moves))
    assert moves and moves[-1][:2] == tuple(desktop.x.geometry(frame)[:2])
    assert watcher.frame_moves(frame, time.monotonic()) == []
