#!/usr/bin/python3
"""End-to-end: vexalune.exe on a Windows without the DirectX End-User
Runtime, as Wine is with its own D3DX disabled (WINEDLLOVERRIDES
"d3dx9_35="). The program shows one message box naming the missing DLL and
what to install, Enter closes it, and the program ends with exit code 0,
leaving no process. The box's text is read from Wine's +msgbox trace.

  /usr/bin/python3 tests/e2e/test_missing_d3dx.py --exe build/win64/vexalune.exe
  /usr/bin/python3 tests/e2e/test_missing_d3dx.py --exe build/win32/vexalune.exe

The 32-bit exe runs under the emulated 32-bit Wine (tools/wine32/env.sh),
as tests/e2e/test_32bit_program.py runs it, with its longer deadlines.
"""

import os
import re

import program_case
from facts import MAIN_TITLE, SOURCE_DIR
from harness.waits import DesktopError, poll
from harness.wine import WINE_ENV_SCRIPT, Wine
from program_case import ProgramTestCase
import pe

WINE32_ENV_SCRIPT = os.path.join(SOURCE_DIR, 'tools', 'wine32', 'env.sh')
# Per machine: (Wine environment script, deadline to the box, to the exit).
TARGETS = {
    'x86_64': (WINE_ENV_SCRIPT, 30, 10),
    'i386': (WINE32_ENV_SCRIPT, 90, 30),
}
MESSAGE_BOX_TRACE = re.compile(r'trace:msgbox:MSGBOX_OnInit L"(.*)"')
# What the box must say. Wine's trace shows only the text's beginning, the
# Japanese half (its characters as escapes), which names both.
MUST_NAME = ['d3dx9_35.dll', 'DirectX End-User Runtime']


class MissingD3dxTest(ProgramTestCase):

    def test_message_box_names_the_dll_and_enter_ends_with_code_0(self):
        exe = program_case.OPTIONS['exe']
        script, start_seconds, exit_seconds = TARGETS[pe.machine(exe)]
        wine = Wine.from_env_script(script, build_dir=os.path.dirname(exe))
        session = self.open_session(wine=wine, extra_env={
            'WINEDLLOVERRIDES': wine.env.get('WINEDLLOVERRIDES', '') + ';d3dx9_35=',
            'WINEDEBUG': wine.env.get('WINEDEBUG', '-all') + ',+msgbox'})
        session.launch()

        # The box has the program's title for its caption; the main window
        # is never made.
        box = session.wait_window(MAIN_TITLE, timeout=start_seconds)
        try:
            texts = poll(lambda: MESSAGE_BOX_TRACE.findall(session.program_log(tail=0)), start_seconds,
                         what='a message box in the log')
        except DesktopError as error:
            code = session.program.poll()
            self.fail('%s; the program %s, windows shown: %r; it said: %s'
                      % (error, 'runs' if code is None else 'ended with exit code %d' % code,
                         [name for _, name, _ in session.windows()], session.program_log(1500)))
        print('message boxes shown: %r' % texts, flush=True)
        self.assertEqual(len(texts), 1, texts)
        for needed in MUST_NAME:
            self.assertIn(needed, texts[0])
        self.assertIsNone(session.program.poll(), 'the program ended while its message box was up')

        session.key('Return', window=box)
        self.assert_exits_cleanly(session, box, exit_seconds)


if __name__ == '__main__':
    program_case.main()
