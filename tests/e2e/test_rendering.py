"""End-to-end: what the real vexalune.exe draws into its client area - the
clear colour, and the text in its colour in its box by the mouse pointer -
read back as pixels from the X server, and how often.

  pytest tests/e2e/test_rendering.py [--exe build/win64/vexalune.exe]
"""

import statistics
import time

import pytest

from facts import (EXPECTED_CLEAR_COLOR, EXPECTED_CLIENT_SIZE, EXPECTED_TEXT_OFFSET, EXPECTED_UNCUT_TEXT_MIN_WIDTH,
                   FRAME_INTERVAL_MS)
from harness.session import ABOUT_TITLE
from harness.waits import DesktopError

# The frame timer's period, and how far the median of the intervals between
# consecutive frames may lie from it: Wine's timers keep it within a few ms
# on an idle machine; other work on the two cores moves single intervals a
# lot but their median little.
FRAME_TOLERANCE_MS = 8
INTERVALS = 30
# How much the count of the text's pixels may differ between two places it
# is drawn whole, as a share of the larger: 0 under Wine 8, 3 of 776 under
# Wine 10.
TEXT_PIXELS_SPREAD = 0.01


# The first tests only move the pointer and look: one program for them all.

def test_a_frame_is_presented_every_33_ms(looking_at):
    # Each Present puts the whole back buffer into the client area's X
    # window: one X DAMAGE report of the client area's size, stamped by the
    # X server.
    frames = looking_at.session.frames().wait_frames(INTERVALS + 1, time.monotonic())
    sizes = {(f['width'], f['height']) for f in frames}
    assert sizes == {EXPECTED_CLIENT_SIZE}, 'every update a whole frame'
    intervals = [b['server_ms'] - a['server_ms'] for a, b in zip(frames, frames[1:])]
    median = statistics.median(intervals)
    print('median of %d intervals between frames: %.1f ms; all: %r' % (len(intervals), median, intervals))
    assert abs(median - FRAME_INTERVAL_MS) <= FRAME_TOLERANCE_MS, intervals


def test_client_area_is_cleared_to_the_clear_colour(looking_at):
    session, client = looking_at.session, looking_at.client
    # With the pointer far right of and below the window the text's box lies
    # outside the client area: every pixel must be the clear colour.
    screen = session.x.attributes(session.x.root)
    session.move_pointer(screen.width - 5, screen.height - 5)

    wrong = []

    def off_colour():
        image = session.screenshot(client)
        wrong[:] = [(x, y, c) for x, y, c in image.pixels() if c != EXPECTED_CLEAR_COLOR]
        return wrong
    try:
        session.within_frames(lambda: not off_colour(), 'an all-clear client area')
    except DesktopError as error:
        pytest.fail('%s: %d pixels are not the clear colour %r (#%02x%02x%02x), e.g. %r'
                    % ((error, len(wrong), EXPECTED_CLEAR_COLOR) + EXPECTED_CLEAR_COLOR + (wrong[:5],)))

    # With the text showing, points its box cannot reach keep the colour.
    looking_at.move_pointer_to((20, 30))
    looking_at.wait_for_text((20, 30))
    image = session.screenshot(client)
    width, height = EXPECTED_CLIENT_SIZE
    for point in [(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1),
                  (width // 2, height // 2), (19, 30), (320, 30), (20, 80)]:
        assert image.pixel(*point) == EXPECTED_CLEAR_COLOR, 'pixel at %r' % (point,)


# (pointer, whether the box runs past the client area's edge); the bottom
# case leaves the box's top 15 rows above the edge.
TEXT_CASES = [
    ((20, 30), None), ((500, 300), 'right'), ((100, 200), None),
    ((100, EXPECTED_CLIENT_SIZE[1] - 15 - EXPECTED_TEXT_OFFSET[1]), 'bottom'), ((0, 0), None), ((330, 120), None),
]


@pytest.mark.parametrize('pointer, clipped_at', TEXT_CASES, ids=['%d,%d' % case[0] for case in TEXT_CASES])
def test_text_is_drawn_in_the_box_at_the_pointer_and_follows_it(looking_at, pointer, clipped_at):
    looking_at.move_pointer_to(pointer)
    # Fails unless the text shows in this box, and only there, within a few
    # frames of the move.
    layout, _ = looking_at.wait_for_text(pointer)
    left, top, right, bottom = layout.glyph_bounds
    print(layout)
    # Left- and top-aligned in the box, not centred in it.
    assert left - layout.box[0] <= 6, layout
    assert top - layout.box[1] <= 12, layout
    if clipped_at == 'right':
        assert right >= EXPECTED_CLIENT_SIZE[0] - 8, 'text cut at the edge, not moved: %r' % layout
    elif clipped_at == 'bottom':
        assert bottom >= EXPECTED_CLIENT_SIZE[1] - 3, 'text cut at the edge, not moved: %r' % layout
    else:
        # Nothing cuts the text inside its box, and its glyphs are there.
        assert right - left + 1 >= EXPECTED_UNCUT_TEXT_MIN_WIDTH, layout


def test_uncut_text_is_the_same_wherever_it_is_drawn(looking_at):
    glyphs = {}
    for pointer, clipped_at in TEXT_CASES:
        if clipped_at is None:
            looking_at.move_pointer_to(pointer)
            glyphs[pointer] = looking_at.wait_for_text(pointer)[0].glyph_pixels
    print('text pixels at each pointer: %r' % glyphs)
    # How many pixels the antialiasing makes strokes of is the renderer's:
    # Wine 8's D3DX gives the same count everywhere, Wine 10's a few more
    # or fewer with the position. One glyph cut or missing takes dozens.
    fewest, most = min(glyphs.values()), max(glyphs.values())
    assert most - fewest <= TEXT_PIXELS_SPREAD * most, glyphs


def test_frames_go_on_while_the_about_box_is_open(start_program, exit_seconds):
    program = start_program()
    session = program.session
    start = (300, 200)
    program.move_pointer_to(start)
    program.wait_for_text(start)
    session.key('alt+question', window=program.window)
    about = session.wait_window(ABOUT_TITLE, timeout=exit_seconds)
    covered = program.to_client(session.frame_geometry(about))
    below = covered[1] + covered[3] + 20
    assert below < EXPECTED_CLIENT_SIZE[1] - 100, 'room below the box: %r' % (covered,)

    for pointer in [(20, below), (320, below + 60)]:
        program.move_pointer_to(pointer)
        # Frames that stopped would leave the text at the start point.
        program.wait_for_text(pointer, ignore=[covered])
    assert [w[0] for w in session.windows(ABOUT_TITLE)] == [about], 'box still open'
    session.key('Escape', window=about)
    session.wait_no_window(ABOUT_TITLE, exit_seconds)
