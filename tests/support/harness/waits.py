"""How long the harness waits, and how it waits: every wait polls for what
it waits for and ends as soon as it is there, so a bound is only ever
reached by a fault.

Waits for what the program draws are given a number of frames, counted as
the X server reports them, not a number of seconds: a slow machine draws
fewer frames in a second and gets more seconds, while a picture that is
still wrong after that many frames fails at once.
"""

import time


class DesktopError(Exception):
    """Something the harness waited for or asked of the desktop, Wine or the
    program did not come about."""


# How many frames the program may take to show what it was asked to (the
# text under a pointer that moved, the clear colour once the text has gone):
# it follows the pointer in 3-6 frames on an idle machine.
SETTLE_FRAMES = 15
# How long frames may pause before they count as stopped (a frame is due
# every 33 ms), and how long a program may take from its start to its first
# frame: bounds for a machine under heavy load, which only a fault reaches.
STALL_SECONDS = 10
START_SECONDS = 60
# How long the emulated Wine's boot of a session may take before it counts
# as stopped: 4-5 s on a quiet machine, about 20 s under heavy load.
BOOT_SECONDS = 60


def poll(condition, timeout, interval=0.05, what='condition'):
    """Calls condition() until it returns something true and returns that;
    raises DesktopError after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise DesktopError('timed out after %.1f s waiting for %s' % (timeout, what))
        time.sleep(interval)


def poll_never(condition, period, interval=0.05, what='condition'):
    """For negative checks: calls condition() for the whole period and raises
    DesktopError as soon as it returns something true. Returns how many
    times it was asked (a check that was never asked proves nothing)."""
    deadline = time.monotonic() + period
    asked = 0
    while True:
        result = condition()
        asked += 1
        if result:
            raise DesktopError('%s: %r' % (what, result))
        if time.monotonic() >= deadline:
            return asked
        time.sleep(interval)
