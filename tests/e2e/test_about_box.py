#!/usr/bin/python3
"""End-to-end: the About box of the real vexalune.exe is modal - its
accelerators, pressed at the box or at the main window, open no second box
for as long as one takes to come. (Every way of opening it with every way of
closing it is played by the user's hands' opening, test_user_hands.py.)

  /usr/bin/python3 tests/e2e/test_about_box.py --exe build/win64/vexalune.exe
"""

import program_case
from harness.session import ABOUT_TITLE
from harness.waits import DesktopError, poll_never
from program_case import EXIT_SECONDS, ProgramTestCase


class AboutBoxTest(ProgramTestCase):

    def setUp(self):
        self.session, self.window, self.client = self.start_program()

    def test_accelerators_while_the_box_is_open_open_no_second_one(self):
        self.session.key('alt+question', window=self.window)
        about = self.session.wait_window(ABOUT_TITLE, timeout=EXIT_SECONDS)
        for keys in ('alt+question', 'alt+slash'):
            self.session.key(keys, window=about)
            # As a user who clicked the main window first: a box that is not
            # modal would let it take the keys.
            self.session.click(self.client[0] + 600, self.client[1] + 440)
            self.session.key(keys, window=self.window)

        def second_box():
            shown = [w[0] for w in self.session.windows(ABOUT_TITLE)]
            mapped = self.session.watcher.maps(ABOUT_TITLE)
            return (shown, len(mapped)) if shown != [about] or len(mapped) != 1 else None
        # Watched for the whole period a box takes to come at worst, rather
        # than looked at once after a fixed sleep.
        try:
            asked = poll_never(second_box, EXIT_SECONDS, what='a second box or none (shown, maps)')
        except DesktopError as error:
            self.fail(str(error))
        self.assertGreater(asked, 10, 'looked often enough')
        self.session.close_about_box(about, 'Esc')
        self.session.wait_no_window(ABOUT_TITLE, EXIT_SECONDS)


if __name__ == '__main__':
    program_case.main()
