#!/usr/bin/python3
"""End-to-end: the real vexalune.exe on machines that lack something - no
audio driver at all, no Direct3D.

  /usr/bin/python3 tests/e2e/test_degraded.py --exe build/win64/vexalune.exe
"""

import re

import program_case
from program_case import desktop
from desktop import MAIN_TITLE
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


class NoDirect3DTest(ProgramTestCase):

    def test_ends_by_itself_with_exit_code_0_and_no_message_box(self):
        # Without GLX, Wine's Direct3D finds no OpenGL to run on.
        session = self.open_session(xvfb_args=['-extension', 'GLX'])
        self.assertFalse(session.x.has_extension('GLX'))
        session.launch()

        watcher = session.watcher

        def others():
            # A message box is an ordinary managed window; Wine's own helper
            # windows are 1x1 override-redirect ones. A map recorded without
            # a name is of a window gone before the watcher could read it: a
            # message box stays up until someone closes it.
            return [m for m in watcher.maps() if m['name'] is not None and m['name'] != MAIN_TITLE
                    and (not m['override_redirect'] or (m['geometry'] and m['geometry'][2:] != [1, 1]))]

        # Ends as soon as either the program does or another window shows up,
        # rather than waiting for a box nobody will click.
        desktop.poll(lambda: session.program.poll() is not None or others(), 20,
                     what='the program to end')
        self.assertEqual(others(), [], 'no window but the main one')
        # Every window the program made was mapped before it ended: once the
        # watcher has caught up with the X server, all is in its record.
        session.sync_watcher()
        main = self.shown_main_window(watcher)
        self.assertIsNotNone(main, 'the main window was shown: %r' % watcher.events)
        # The X server destroys the windows of a client whose connection
        # closed when it notices, after the process has gone.
        desktop.poll(lambda: session.x.attributes(main) is None, program_case.EXIT_SECONDS,
                     what='the main window to be destroyed')

        self.assertEqual(others(), [], 'no window but the main one')
        self.assertEqual(session.wait_exit(0), 0, 'exit code')
        self.assertEqual(session.windows(), [], 'nothing left on the screen')
        self.assertEqual(session.program_processes(), [], 'program processes left')

    @staticmethod
    def shown_main_window(watcher):
        """The main window, if it was shown: its map, or else the window
        manager's reparenting of the one window the program showed whose
        name was not read: on a loaded machine the window can be gone before
        the watcher reads it (its map is then recorded without a name). A
        message box would still be up, and named, for others()."""
        maps = watcher.maps(MAIN_TITLE)
        if maps:
            return maps[0]['window']
        named = {m['window'] for m in watcher.maps() if m['name'] is not None}
        framed = [e['window'] for e in watcher.events if e['event'] == 'reparent' and e['window'] not in named]
        return framed[0] if len(framed) == 1 else None


if __name__ == '__main__':
    program_case.main()
