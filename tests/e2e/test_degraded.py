"""End-to-end: the real vexalune.exe on machines that lack something - no
audio driver at all, no Direct3D, no desktop process.

  pytest tests/e2e/test_degraded.py [--exe build/win64/vexalune.exe]
"""

import re

import pytest

from facts import MAIN_TITLE, WINDOW_CLASS
from harness import verdict
from harness.waits import DesktopError, poll


def registry_value(reg_file, key, name):
    """The raw value of name under key in a Wine .reg file, or None."""
    with open(reg_file, encoding='utf-8', errors='replace') as f:
        text = f.read()
    section = re.search(r'^\[%s\][^\n]*\n(.*?)(?:\n\[|\Z)' % re.escape(key), text, re.S | re.M)
    if section is None:
        return None
    value = re.search(r'^"%s"=(.*)$' % re.escape(name), section.group(1), re.M)
    return value.group(1) if value else None


def test_draws_and_exits_0_with_no_audio_driver(open_session, launch, exit_seconds):
    session = open_session()
    # An empty driver list: Wine loads no audio driver at all.
    session.wine_command(['reg', 'add', r'HKCU\Software\Wine\Drivers', '/v', 'Audio', '/d', '', '/f'])
    assert registry_value(session.prefix + '/user.reg', r'Software\\Wine\\Drivers', 'Audio') == '""'

    program = launch(session)
    pointer = (170, 215)
    program.move_pointer_to(pointer)
    # The clear colour everywhere but the text's box, the text in it.
    program.wait_for_text(pointer)

    session.key('alt+F4', window=program.window)
    program.assert_exits_cleanly(exit_seconds)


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


def test_without_direct3d_it_ends_by_itself_with_exit_code_0_and_no_message_box(open_session, wine, exit_seconds):
    # Without GLX, Wine's Direct3D finds no OpenGL to run on.
    session = open_session(xvfb_args=['-extension', 'GLX'],
                           extra_env={'WINEDEBUG': wine.env['WINEDEBUG'] + ',+win,+msgbox'})
    assert not session.x.has_extension('GLX')

    def others():
        # A message box is an ordinary managed window, named while it is
        # up; Wine's own helper windows are 1x1 override-redirect ones.
        return [m for m in session.watcher.maps() if m['name'] is not None and m['name'] != MAIN_TITLE
                and (not m['override_redirect'] or (m['geometry'] and m['geometry'][2:] != [1, 1]))]

    # Ends as soon as either the program does or another window shows up,
    # rather than waiting for a box nobody will click.
    session.launch_on_desktop(lambda: poll(lambda: session.program.poll() is not None or others()
                                           or MESSAGE_BOX.search(session.launch_log()), 20,
                                           what='the program to end'))
    log = session.launch_log()
    window, shows = main_window_shown(log)
    print('main window %s, shown with %r; message boxes %r' % (window, shows, MESSAGE_BOX.findall(log)))
    assert MESSAGE_BOX.findall(log) == [], 'no message box'
    assert others() == [], 'no window but the main one'
    assert window is not None, 'the program made its main window'
    assert [cmd for cmd in shows if cmd != SW_HIDE], 'the program showed its main window'
    assert session.wait_exit(0) == 0, 'exit code'
    # The X server destroys the windows of a client whose connection closed
    # when it notices, after the process has gone.
    poll(lambda: not session.windows(), exit_seconds, what='nothing left on the screen')
    assert session.program_processes() == [], 'program processes left'


def test_without_a_desktop_process_it_ends_with_code_0_and_the_start_is_tried_twice(open_session, wine):
    # What a loaded machine now and then does to a start, every time: Wine
    # has no explorer.exe to start the desktop with. The harness must know
    # it from Wine's own words, and start the program once more.
    session = open_session(extra_env={'WINEDLLOVERRIDES': wine.env['WINEDLLOVERRIDES'] + ';explorer.exe=d'})
    launches = []

    def started():
        launches.append(session.program.pid)
        return session.wait_window(MAIN_TITLE, timeout=30)
    with pytest.warns(UserWarning, match='Wine could not start the desktop for it'):
        with pytest.raises(DesktopError, match='the program ended with exit code 0'):
            session.launch_on_desktop(started)
    judged = session.verdict(verdict.START)
    print('launches %r; the last one: %s' % (launches, judged.text))
    assert len(launches) == 2
    assert judged.kind == verdict.NEVER_REACHED
    assert session.program_processes() == [], 'program processes left'


def test_a_start_without_a_desktop_process_is_made_once_more_and_noted(open_session, wine, tmp_path):
    # The first launch has no explorer.exe; the second has it again, and
    # shows its first frame: the start passed only on its second launch.
    session = open_session(extra_env={'WINEDLLOVERRIDES': wine.env['WINEDLLOVERRIDES'] + ';explorer.exe=d'})
    whole = dict(session.env, WINEDLLOVERRIDES=wine.env['WINEDLLOVERRIDES'])
    session.second_runs = str(tmp_path)

    def started():
        session.env = whole
        return session.wait_first_frame()
    with pytest.warns(UserWarning, match='Wine could not start the desktop for it'):
        session.launch_on_desktop(started)
    session.cleanup()
    noted = (tmp_path / verdict.SECOND_RUNS).read_text().splitlines()
    print('noted: %r' % noted)
    assert len(noted) == 1
    assert noted[0].startswith('tests/e2e/test_degraded.py::test_a_start_without_a_desktop_process_is_made_once_more'
                               '_and_noted: %s: vexalune.exe (exit code 0) at the step start: Wine could not start'
                               % verdict.NEVER_REACHED)
