"""End-to-end: the main window on a desktop - where it lands, what the window
manager is told about it, its icon - and the ways the program ends, seen
from the X server the real vexalune.exe runs on.

  pytest tests/e2e/test_window.py [--exe build/win64/vexalune.exe]
"""

import os
import struct

import pytest

from facts import EXPECTED_CLIENT_SIZE, EXPECTED_TITLE, SOURCE_DIR
from harness.waits import DesktopError
from harness.wine import fixed_frame

ICONS = {'large': os.path.join(SOURCE_DIR, 'res', 'icons', 'vexalune.ico'),
         'small': os.path.join(SOURCE_DIR, 'res', 'icons', 'vexalune_small.ico')}

# Motif WM hints (what Wine derives from the window's style): functions.
MWM_FUNC_RESIZE, MWM_FUNC_MOVE, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 2, 4, 8, 16, 32
MWM_HINTS_FUNCTIONS = 1


def ico_images(path):
    """{(width, height): [ARGB int per pixel, rows top to bottom]} of the
    32-bit images of an .ico file: the format Wine hands the window manager
    in _NET_WM_ICON."""
    with open(path, 'rb') as f:
        data = f.read()
    _, kind, count = struct.unpack_from('<HHH', data, 0)
    assert kind == 1, path
    images = {}
    for index in range(count):
        _, _, _, _, _, bits, size, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * index)
        header_size, width, double_height = struct.unpack_from('<Iii', data, offset)
        if bits != 32:
            continue
        height = double_height // 2
        pixels = offset + header_size
        rows = []
        for y in range(height - 1, -1, -1):  # stored bottom-up
            row = struct.unpack_from('<%dI' % width, data, pixels + y * width * 4)
            rows.extend(row)  # little-endian BGRA is 0xAARRGGBB
        images[(width, height)] = rows
    return images


def net_wm_icon_images(values):
    """[((width, height), [ARGB ...])] of a _NET_WM_ICON value."""
    images, i = [], 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        images.append(((width, height), values[i + 2:i + 2 + width * height]))
        i += 2 + width * height
    return images


# The window alone: these tests only look at it.

def test_the_main_window_sits_at_the_top_left_with_its_title_and_client_size(looking_at):
    s, window, client = looking_at.session, looking_at.window, looking_at.client
    assert [w[0] for w in s.windows()] == [window], 'the only visible window'
    assert s.x.name(window) == EXPECTED_TITLE, '_NET_WM_NAME, the caption openbox draws'
    assert tuple(client[2:]) == EXPECTED_CLIENT_SIZE, 'client area (Direct3D\'s X window) %r' % (client,)

    top = s.geometry(window)
    frame = s.frame_geometry(window)
    extents = s.x.property_values(window, '_NET_FRAME_EXTENTS')  # left, right, top, bottom
    print('frame %r, Wine\'s window %r, _NET_FRAME_EXTENTS %r, client area %r' % (frame, top, extents, client))
    assert s.x.frame_of(window) != window, 'managed: the window manager framed it'
    assert frame == (top[0] - extents[0], top[1] - extents[2], top[2] + extents[0] + extents[1],
                     top[3] + extents[2] + extents[3]), 'frame %r around %r, extents %r' % (frame, top, extents)
    # The program puts its outer corner at the screen's corner. Wine keeps
    # the client area where Windows puts it (static gravity) and leaves the
    # caption and borders, of the size its metrics give them, to the window
    # manager: Wine's X window is that far from the outer corner. (Wine 8's
    # caption is 22 px from the outer edge to the client area, Wine 10's
    # 29 px; the desktop's theme draws Wine 8's, so under Wine 10 openbox's
    # frame starts 7 px low.)
    wine_frame = fixed_frame(s.prefix)
    print('Wine\'s frame of a fixed-size captioned window: %r' % (wine_frame,))
    assert (top[0] - wine_frame.left, top[1] - wine_frame.top) == (0, 0), \
        'outer corner; Wine\'s window %r, its frame %r' % (top, wine_frame)
    assert extents[0] == extents[1] == wine_frame.left, 'the theme\'s side borders are Windows\' %r' % (extents,)
    # Above the client area, in Wine's X window, is the menu bar, one line.
    assert (client[0], client[2]) == (top[0], top[2]), 'client area spans the window'
    assert client[1] + client[3] == top[1] + top[3], 'client area ends at the window bottom'
    assert 15 <= client[1] - top[1] <= 40, 'menu bar %d px high' % (client[1] - top[1])


# What Wine tells (Motif functions, from the style) and what openbox makes
# of it and of the fixed size hints (allowed actions).
STYLE = [
    ('move', MWM_FUNC_MOVE, ['MOVE'], True),
    ('minimise', MWM_FUNC_MINIMIZE, ['MINIMIZE'], True),
    ('close', MWM_FUNC_CLOSE, ['CLOSE'], True),
    ('maximise', MWM_FUNC_MAXIMIZE, ['MAXIMIZE_HORZ', 'MAXIMIZE_VERT'], False),
    ('resize', MWM_FUNC_RESIZE, ['RESIZE'], False),
]


@pytest.mark.parametrize('what, motif_bit, actions, wanted', STYLE, ids=[row[0] for row in STYLE])
@pytest.mark.parametrize('told_by', ['Motif functions', '_NET_WM_ALLOWED_ACTIONS'])
def test_what_the_desktop_is_told_matches_the_style(looking_at, told_by, what, motif_bit, actions, wanted):
    s, window = looking_at.session, looking_at.window
    hints = s.x.property_values(window, '_MOTIF_WM_HINTS')
    assert hints is not None, '_MOTIF_WM_HINTS'
    assert hints[0] & MWM_HINTS_FUNCTIONS, 'functions given: %r' % hints
    allowed = set(s.x.atom_names(window, '_NET_WM_ALLOWED_ACTIONS'))
    print('_MOTIF_WM_HINTS %r, _NET_WM_ALLOWED_ACTIONS %r' % (hints, sorted(allowed)))
    if told_by == 'Motif functions':
        assert bool(hints[1] & motif_bit) == wanted, 'functions 0x%x' % hints[1]
    else:
        assert ['_NET_WM_ACTION_' + a in allowed for a in actions] == [wanted] * len(actions), sorted(allowed)


def shown_icons(looking_at):
    values = looking_at.session.x.property_values(looking_at.window, '_NET_WM_ICON')
    assert values, '_NET_WM_ICON set'
    return values, net_wm_icon_images(values)


def test_the_icon_the_desktop_shows_holds_whole_images_the_large_first(looking_at):
    values, shown = shown_icons(looking_at)
    print('_NET_WM_ICON holds %r' % [size for size, _ in shown])
    assert sum(2 + w * h for (w, h), _ in shown) == len(values), 'whole images'
    # Wine hands over the class icons as they were loaded: the large one
    # first, at the system's icon size (32 x 32), then the small one if it
    # differs.
    assert shown[0][0] == (32, 32), 'the large icon comes first'


def test_each_icon_the_desktop_shows_is_an_image_of_the_programs_own(looking_at):
    _, shown = shown_icons(looking_at)
    files = {role: ico_images(path) for role, path in ICONS.items()}
    print('_NET_WM_ICON holds %r; the icon files hold %r'
          % ([size for size, _ in shown], {role: sorted(images) for role, images in files.items()}))
    # The large one first, then the small one if Wine hands it over too:
    # each, pixel for pixel, an image of its file.
    for (size, pixels), role in zip(shown, ['large', 'small']):
        own = files[role].get(size)
        assert own is not None, 'no %dx%d 32-bit image in %s' % (size + (ICONS[role],))
        different = [(i % size[0], i // size[0], '%08x' % a, '%08x' % b)
                     for i, (a, b) in enumerate(zip(pixels, own)) if a != b]
        assert len(different) == 0, ('%s icon, %dx%d: %d of %d pixels differ, e.g. (x, y, shown, file) %r'
                                     % (role, size[0], size[1], len(different), len(own), different[:4]))


# The ways out, each closing a program of its own in one session
# (shared_session): one desktop and prefix for all, as a user starts the
# program again and again.

def click_exit_in_menu(session, window, client):
    top = session.geometry(window)
    menu_bar_middle = (top[1] + client[1]) // 2
    session.click(top[0] + 30, menu_bar_middle)  # "ファイル(F)"
    popups = session.wait_popup()
    x, y, width, height = popups[0][1]
    session.click(x + width // 2, y + height // 2)  # its one item


# The menu's exit is ファイル(F) > アプリケーションの終了(X).
WAYS_OUT = [
    pytest.param(lambda s, w, c: s.key('alt+f', 'x', window=w), id='menu exit by keys'),
    pytest.param(click_exit_in_menu, id='menu exit by mouse'),
    pytest.param(lambda s, w, c: s.key('alt+F4', window=w), id='Alt+F4'),
    # What a window manager's close box sends; Wine makes WM_CLOSE of it.
    pytest.param(lambda s, w, c: s.close_window(w), id='WM_DELETE_WINDOW'),
    # The close box itself, through the window manager.
    pytest.param(lambda s, w, c: s.close_by_window_manager(w), id='window manager close box'),
]


@pytest.mark.parametrize('close', WAYS_OUT)
def test_each_way_of_closing_ends_the_program_with_exit_code_0(shared_session, launch, close, exit_seconds):
    try:
        program = launch(shared_session)
        close(shared_session, program.window, program.client)
    except DesktopError as error:
        pytest.fail(str(error))
    program.assert_exits_cleanly(exit_seconds)
