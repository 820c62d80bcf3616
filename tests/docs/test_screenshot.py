"""docs/screenshot.png shows what its command makes of the program as it is
now. The picture keeps what it was made from (harness.headless); this
compares that with the sources, without starting the program, and names
what changed since. Remake the picture with:

  DISPLAY= scripts/run.sh --screenshot docs/screenshot.png
"""

import json
import os

import PIL.Image

from facts import SOURCE_DIR
from harness.headless import INPUTS_KEY, POINTER, shown_inputs

SCREENSHOT = os.path.join(SOURCE_DIR, 'docs', 'screenshot.png')
COMMAND = 'DISPLAY= scripts/run.sh --screenshot docs/screenshot.png'


def test_the_screenshot_in_the_docs_shows_the_program_as_it_is():
    with PIL.Image.open(SCREENSHOT) as picture:
        made_from = picture.text.get(INPUTS_KEY)
    assert made_from is not None, '%s says nothing of what it was made from; remake it: %s' % (SCREENSHOT, COMMAND)
    made_from = json.loads(made_from)
    now = shown_inputs(list(POINTER))
    changed = {name: (made_from.get(name), value) for name, value in now.items() if made_from.get(name) != value}
    print('made from: %r' % made_from)
    assert not changed, ('docs/screenshot.png no longer shows the program as it is; (made from, now): %r. '
                         'Remake it: %s' % (changed, COMMAND))
