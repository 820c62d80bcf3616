"""End-to-end: vexalune.exe on a Windows without a usable D3DX runtime:
without the DirectX End-User Runtime, as Wine is with its own D3DX
disabled (WINEDLLOVERRIDES "d3dx9_35="), and with a d3dx9_35.dll in the
system folder that lacks entry points the program calls (the build's
tests/e2e/d3dx9_35.dll, loaded in place of Wine's). The program shows one
message box naming the DLL and what to install, Enter closes it, and the
program ends with exit code 0, leaving no process. The box's text is read
from Wine's +msgbox trace.

  pytest tests/e2e/test_missing_d3dx.py [--exe build/win64/vexalune.exe]
  pytest tests/e2e/test_missing_d3dx.py --exe build/win32/vexalune.exe

The 32-bit exe runs under the 32-bit Wine (tools/wine32/env.sh), as
test_32bit_program.py runs it, with longer deadlines where it is emulated.
"""

import os
import re
import shutil

import pytest

from facts import MAIN_TITLE
from harness.waits import DesktopError, poll

# Deadlines to the box and to the exit: the emulated Wine is much slower.
DEADLINES = {False: (30, 10), True: (90, 30)}
MESSAGE_BOX_TRACE = re.compile(r'trace:msgbox:MSGBOX_OnInit L"(.*)"')
# What the box must say. Wine's trace shows only the text's beginning, the
# Japanese half (its characters as escapes), which names both.
MUST_NAME = ['d3dx9_35.dll', 'DirectX End-User Runtime']
# How Wine is told to load d3dx9_35.dll on each machine: not at all, or
# only the file in the system folder.
RUNTIMES = {'missing': 'd3dx9_35=', 'without_entry_points': 'd3dx9_35=n'}
# Wine's +loaddll line for the foreign file, loaded as a native DLL.
FOREIGN_LOADED = re.compile(r'trace:loaddll:\S+ Loaded L"[^"]*system32\\\\d3dx9_35\.dll" at \S+: native')


@pytest.fixture
def foreign_d3dx(pytestconfig, exe):
    path = pytestconfig.getoption('foreign_d3dx') or os.path.join(os.path.dirname(exe), 'tests', 'e2e',
                                                                  'd3dx9_35.dll')
    if not os.path.isfile(path):
        pytest.fail('no foreign d3dx9_35.dll at %s: build the preset, or give --foreign-d3dx' % path, pytrace=False)
    return path


def put_in_system_folder(prefix, dll):
    """dll in the prefix's system folder, as a new file: a session's prefix
    shares the build prefix's files through hard links, its own fake
    d3dx9_35.dll among them."""
    target = os.path.join(prefix, 'drive_c', 'windows', 'system32', os.path.basename(dll))
    shutil.copyfile(dll, target + '.new')
    os.replace(target + '.new', target)


@pytest.mark.parametrize('runtime', sorted(RUNTIMES))
def test_message_box_names_the_dll_and_enter_ends_with_code_0(request, runtime, open_session, wine, exits_cleanly):
    start_seconds, exit_seconds = DEADLINES[wine.emulated]
    session = open_session(extra_env={'WINEDLLOVERRIDES': wine.env['WINEDLLOVERRIDES'] + ';' + RUNTIMES[runtime],
                                      'WINEDEBUG': wine.env['WINEDEBUG'] + ',+msgbox,+loaddll'})
    if runtime == 'without_entry_points':
        put_in_system_folder(session.prefix, request.getfixturevalue('foreign_d3dx'))
    # The box has the program's title for its caption; the main window is
    # never made.
    box = session.launch_on_desktop(lambda: session.wait_window(MAIN_TITLE, timeout=start_seconds))
    try:
        texts = poll(lambda: MESSAGE_BOX_TRACE.findall(session.launch_log()), start_seconds,
                     what='a message box in the log')
    except DesktopError as error:
        code = session.program.poll()
        pytest.fail('%s; the program %s, windows shown: %r; it said: %s'
                    % (error, 'runs' if code is None else 'ended with exit code %d' % code,
                       [name for _, name, _ in session.windows()], session.program_log(1500)))
    print('message boxes shown: %r' % texts, flush=True)
    if runtime == 'without_entry_points':
        loaded = FOREIGN_LOADED.findall(session.launch_log())
        print('the foreign DLL: %r' % loaded, flush=True)
        assert loaded, 'the program did not load the foreign d3dx9_35.dll'
    assert len(texts) == 1, texts
    for needed in MUST_NAME:
        assert needed in texts[0]
    assert session.program.poll() is None, 'the program ended while its message box was up'

    session.key('Return', window=box)
    exits_cleanly(session, box, exit_seconds)
