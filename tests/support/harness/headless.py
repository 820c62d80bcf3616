"""Shows the program on a private desktop, saves a picture of its window
with the caption and borders the window manager draws, and closes it as a
user would: scripts/run.sh without a display.

  PYTHONPATH=tests/support python3 -m harness.headless --exe EXE
      [--screenshot PNG] [--env-script SH] [--pointer X,Y] [--seconds S]

The window is shown a few seconds with the pointer over the client area;
then the PNG is saved (by default beside the exe, under screenshots/), the
window is closed with Alt+F4, and the exit code is the program's.

The PNG carries, in a text chunk, what it was made from (shown_inputs):
the program's values that show in it and the files that draw the rest, so
that a quick check can tell when a picture no longer shows what the
program would (docs/screenshot.png: tests/docs/test_screenshot.py).
"""

import argparse
import hashlib
import json
import os
import sys
import time

import facts
from harness.desktop import OPENBOX_DATA
from harness.pixels import TextLayout
from harness.session import Session, end_sessions_on_termination
from harness.waits import DesktopError
from harness.wine import WINE_ENV_SCRIPT, Wine


POINTER = (170, 215)
INPUTS_KEY = 'vexalune-inputs'
# The files that draw what the program's values do not: the menu bar, the
# icons, the window manager's frame.
DRAWN_FROM = [os.path.join(facts.SOURCE_DIR, 'res', 'vexalune.rc'),
              os.path.join(facts.SOURCE_DIR, 'res', 'icons', 'vexalune.ico'),
              os.path.join(facts.SOURCE_DIR, 'res', 'icons', 'vexalune_small.ico'),
              os.path.join(OPENBOX_DATA, 'themes', 'Vexalune-Classic', 'openbox-3', 'themerc')]


def shown_inputs(pointer):
    """What a screenshot of the program's window with the pointer at
    pointer (client coordinates) is made from, as JSON would keep it."""
    def digest(path):
        with open(path, 'rb') as f:
            return hashlib.sha256(f.read()).hexdigest()
    inputs = {'title': facts.MAIN_TITLE, 'client size': facts.CLIENT_SIZE, 'clear colour': facts.CLEAR_COLOR,
              'text': facts.DRAWN_TEXT, 'text colour': facts.TEXT_COLOR, 'text offset': facts.TEXT_OFFSET,
              'text box': facts.TEXT_BOX, 'font': facts.FONT, 'pointer': pointer}
    inputs.update({os.path.relpath(path, facts.SOURCE_DIR): digest(path) for path in DRAWN_FROM})
    return json.loads(json.dumps(inputs))


def run_headless(exe, wine_script, screenshot_path, pointer, show_seconds):
    """Returns the program's exit code."""
    wine = Wine.from_env_script(wine_script, build_dir=os.path.dirname(os.path.abspath(exe)))
    with Session(exe, wine=wine) as session:
        session.launch()
        window, client = session.wait_first_frame()[:2]
        session.move_pointer(client[0] + pointer[0], client[1] + pointer[1])
        started = time.monotonic()
        # The text at the pointer is the sign that frames are being drawn.
        session.within_frames(lambda: TextLayout(session.screenshot(client), pointer).text_in_box_only(),
                              'the text at the pointer')
        time.sleep(max(0.0, show_seconds - (time.monotonic() - started)))
        image = session.screenshot(session.frame_geometry(window))
        os.makedirs(os.path.dirname(os.path.abspath(screenshot_path)), exist_ok=True)
        image.save(screenshot_path, {INPUTS_KEY: json.dumps(shown_inputs(pointer), ensure_ascii=False)})
        print('screenshot: %s' % os.path.abspath(screenshot_path), flush=True)
        session.key('alt+F4', window=window)
        code = session.wait_exit(10)
        print('exit code: %d' % code, flush=True)
        return code


def main(argv):
    parser = argparse.ArgumentParser(prog='python3 -m harness.headless', description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--exe', required=True)
    parser.add_argument('--env-script', default=WINE_ENV_SCRIPT, help='the Wine to run it with')
    parser.add_argument('--screenshot', default=None)
    parser.add_argument('--pointer', default='%d,%d' % POINTER, help='client coordinates of the pointer')
    parser.add_argument('--seconds', type=float, default=3.0, help='how long the window is shown')
    args = parser.parse_args(argv)

    end_sessions_on_termination()
    screenshot_path = args.screenshot or os.path.join(
        os.path.dirname(os.path.abspath(args.exe)), 'screenshots',
        'vexalune-%s.png' % time.strftime('%Y%m%d-%H%M%S'))
    pointer = tuple(int(v) for v in args.pointer.split(','))
    try:
        return run_headless(args.exe, args.env_script, screenshot_path, pointer, args.seconds)
    except DesktopError as error:
        print('headless: %s' % error, file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
