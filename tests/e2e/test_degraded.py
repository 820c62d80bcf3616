#!/usr/bin/python3
"""End-to-end: the real vexalune.exe on machines that lack something - no
audio driver at all, no Direct3D.

  /usr/bin/python3 tests/e2e/test_degraded.py --exe build/win64/vexalune.exe
"""

import os
import re

import program_case
from facts import MAIN_TITLE, WINDOW_CLASS
from harness.waits import poll
from harness.wine import Wine
from program_case import ProgramTestCase


def registry_value(reg_file, key, name):
    """The raw value of name under key in a Wine .reg file, or None."""
    with open(reg_file, encoding='utf-8', errors='replace') as f:
        text = f.read()
    section = re.search(r'^\[%s\][^\n]*\n(.*?)(?:\n\[|\Z)' % re.escape(key), text, re.S | re.M)
    if section is None:
        return None
    value = re.search(r'^"%s"=(.*)$' % re.escape(name), section.group(1), re.M)
    return value.group(1) if value else None


class NoAudioDriverTest(ProgramTestCase):

    def test_draws_and_exits_0_with_no_audio_driver(self):
        session = self.open_session()
        # An empty driver list: Wine loads no audio driver at all.
        session.wine_command(['reg', 'add', r'HKCU\Software\Wine\Drivers', '/v', 'Audio', '/d', '', '/f'])
        self.assertEqual(registry_value(session.prefix + '/user.reg', r'Software\\Wine\\Drivers', 'Audio'), '""')

        session.launch()
        window, client = self.wait_first_frame(session)
        pointer = (170, 215)
        self.move_pointer_to_client(session, client, pointer)
        # Clear colour everywhere but the text's box, white text in it.
        self.wait_for_text(session, client, pointer)

        session.key('alt+F4', window=window)
        self.assert_exits_cleanly(session, window)


# Wine's trace of the windows the program makes and shows (channel win):
# what the program did, whatever a watcher on a loaded machine caught of
# it. Each line starts with the thread's id.
CREATING = re.compile(r'^(\w+):trace:win:WIN_CreateWindowEx "(.*?)" L"(.*?)" ')
# The handle, the first that thread's creation gives out: the creation
# makes windows of its own (the IME's) before it ends.
CREATED = re.compile(r'^(\w+):trace:win:NtUserCreateWindowEx hwnd (0x[0-9a-f]+) cs ')
SHOWN = re.compile(r'^\w+:trace:win:show_window hwnd=(0x[0-9a-f]+), cmd=(\d+),')
MESSAGE_BOX = re.compile(r'trace:msgbox:MSGBOX_OnInit L"(.*)"')
SW_HIDE = 0


def main_window_shown(log):
    """(the main window's handle, the show commands it got) as the trace
    tells them, or (None, []) when the program made no main window."""
    creating, window = set(), None
    for line in log.splitlines():
        match = CREATING.match(line)
        if match and (match.group(2), match.group(3)) == (MAIN_TITLE, WINDOW_CLASS):
            creating.add(match.group(1))
            continue
        match = CREATED.match(line)
        if match and match.group(1) in creating and window is None:
            window = match.group(2)
            creating.clear()
    shows = [int(m.group(2)) for m in map(SHOWN.match, log.splitlines()) if m and m.group(1) == window]
    return window, shows


class NoDirect3DTest(ProgramTestCase):

    def test_ends_by_itself_with_exit_code_0_and_no_message_box(self):
        # Without GLX, Wine's Direct3D finds no OpenGL to run on.
        wine = Wine.from_env_script(build_dir=os.path.dirname(program_case.OPTIONS['exe']))
        session = self.open_session(xvfb_args=['-extension', 'GLX'], wine=wine,
                                    extra_env={'WINEDEBUG': wine.env['WINEDEBUG'] + ',+win,+msgbox'})
        self.assertFalse(session.x.has_extension('GLX'))
        session.launch()

        def others():
            # A message box is an ordinary managed window, named while it is
            # up; Wine's own helper windows are 1x1 override-redirect ones.
            return [m for m in session.watcher.maps() if m['name'] is not None and m['name'] != MAIN_TITLE
                    and (not m['override_redirect'] or (m['geometry'] and m['geometry'][2:] != [1, 1]))]

        # Ends as soon as either the program does or another window shows up,
        # rather than waiting for a box nobody will click.
        poll(lambda: session.program.poll() is not None or others() or
             MESSAGE_BOX.search(session.program_log(0)), 20, what='the program to end')
        log = session.program_log(0)
        window, shows = main_window_shown(log)
        print('main window %s, shown with %r; message boxes %r' % (window, shows, MESSAGE_BOX.findall(log)))
        self.assertEqual(MESSAGE_BOX.findall(log), [], 'no message box')
        self.assertEqual(others(), [], 'no window but the main one')
        self.assertIsNotNone(window, 'the program made its main window')
        self.assertTrue([cmd for cmd in shows if cmd != SW_HIDE], 'the program showed its main window')
        self.assertEqual(session.wait_exit(0), 0, 'exit code')
        # The X server destroys the windows of a client whose connection
        # closed when it notices, after the process has gone.
        poll(lambda: not session.windows(), program_case.EXIT_SECONDS, what='nothing left on the screen')
        self.assertEqual(session.program_processes(), [], 'program processes left')


if __name__ == '__main__':
    program_case.main()
