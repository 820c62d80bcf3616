"""End-to-end: the About box of the real vexalune.exe is modal - its
accelerators, pressed at the box or at the main window, open no second box
for as long as one takes to come. (Every way of opening it with every way of
closing it is played by the user's hands' opening, test_user_hands.py.)

  pytest tests/e2e/test_about_box.py [--exe build/win64/vexalune.exe]
"""

from harness.session import ABOUT_TITLE
from harness.waits import DesktopError, poll_never


def test_accelerators_while_the_box_is_open_open_no_second_one(start_program, exit_seconds):
    program = start_program()
    session, window, client = program.session, program.window, program.client
    session.key('alt+question', window=window)
    about = session.wait_window(ABOUT_TITLE, timeout=exit_seconds)
    for keys in ('alt+question', 'alt+slash'):
        session.key(keys, window=about)
        # As a user who clicked the main window first: a box that is not
        # modal would let it take the keys.
        session.click(client[0] + 600, client[1] + 440)
        session.key(keys, window=window)

    def second_box():
        shown = [w[0] for w in session.windows(ABOUT_TITLE)]
        mapped = session.watcher.maps(ABOUT_TITLE)
        return (shown, len(mapped)) if shown != [about] or len(mapped) != 1 else None
    # Watched for the whole period a box takes to come at worst, rather than
    # looked at once after a fixed sleep.
    try:
        asked = poll_never(second_box, exit_seconds, what='a second box or none (shown, maps)')
    except DesktopError as error:
        raise AssertionError(str(error)) from None
    # poll_never's last look comes once the period is over, however slowly
    # a loaded machine answers each look; a first look alone proves nothing.
    print('looked %d times in %.0f s: one box, mapped once' % (asked, exit_seconds))
    assert asked >= 2, 'looked at the start and again after the period'
    session.close_about_box(about, 'Esc')
    session.wait_no_window(ABOUT_TITLE, exit_seconds)
