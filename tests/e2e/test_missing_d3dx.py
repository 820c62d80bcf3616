"""End-to-end: vexalune.exe on a Windows without the DirectX End-User
Runtime, as Wine is with its own D3DX disabled (WINEDLLOVERRIDES
"d3dx9_35="). The program shows one message box naming the missing DLL and
what to install, Enter closes it, and the program ends with exit code 0,
leaving no process. The box's text is read from Wine's +msgbox trace.

  pytest tests/e2e/test_missing_d3dx.py [--exe build/win64/vexalune.exe]
  pytest tests/e2e/test_missing_d3dx.py --exe build/win32/vexalune.exe

The 32-bit exe runs under the 32-bit Wine (tools/wine32/env.sh), as
test_32bit_program.py runs it, with longer deadlines where it is emulated.
"""

import re

import pytest

from facts import MAIN_TITLE
from harness.waits import DesktopError, poll

# Deadlines to the box and to the exit: the emulated Wine is much slower.
DEADLINES = {False: (30, 10), True: (90, 30)}
MESSAGE_BOX_TRACE = re.compile(r'trace:msgbox:MSGBOX_OnInit L"(.*)"')
# What the box must say. Wine's trace shows only the text's beginning, the
# Japanese half (its characters as escapes), which names both.
MUST_NAME = ['d3dx9_35.dll', 'DirectX End-User Runtime']


def test_message_box_names_the_dll_and_enter_ends_with_code_0(open_session, wine, exits_cleanly):
    start_seconds, exit_seconds = DEADLINES[wine.emulated]
    session = open_session(extra_env={'WINEDLLOVERRIDES': wine.env['WINEDLLOVERRIDES'] + ';d3dx9_35=',
                                      'WINEDEBUG': wine.env['WINEDEBUG'] + ',+msgbox'})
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
    assert len(texts) == 1, texts
    for needed in MUST_NAME:
        assert needed in texts[0]
    assert session.program.poll() is None, 'the program ended while its message box was up'

    session.key('Return', window=box)
    exits_cleanly(session, box, exit_seconds)
