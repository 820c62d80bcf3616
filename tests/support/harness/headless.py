"""Shows the program on a private desktop, saves a picture of its window
with the caption and borders the window manager draws, and closes it as a
user would: scripts/run.sh without a display.

  PYTHONPATH=tests/support python3 -m harness.headless --exe EXE
      [--screenshot PNG] [--env-script SH] [--pointer X,Y] [--seconds S]

The window is shown a few seconds with the pointer over the client area;
then the PNG is saved (by default beside the exe, under screenshots/), the
window is closed with Alt+F4, and the exit code is the program's.
"""

import argparse
import os
import sys
import time

from harness.pixels import TextLayout
from harness.session import Session, end_sessions_on_termination
from harness.waits import DesktopError
from harness.wine import WINE_ENV_SCRIPT, Wine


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
        image.save(screenshot_path)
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
    parser.add_argument('--pointer', default='170,215', help='client coordinates of the pointer')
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
