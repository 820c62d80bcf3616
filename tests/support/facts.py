"""The program's facts for the Python tests and tools, read from where the
program itself keeps them, its headers (constexpr constants and #defines),
and the tests' expectations, read from their one table,
tests/support/expected.h.

Nothing here is a copy: change a value in its header and every test, the
benchmark and the soak see the new one.
"""

import os
import re

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))

_CONSTEXPR = re.compile(r'^\s*constexpr\s+[\w:<> ]+?\s+(\w+)(\[\])?\s*=\s*(.+?);', re.M)
_DEFINE = re.compile(r'^\s*#define\s+(\w+)\s+(.+?)\s*$', re.M)


def _value(text):
    text = text.strip()
    if text.startswith('{') and text.endswith('}'):
        return tuple(_value(part) for part in text[1:-1].split(','))
    string = re.fullmatch(r'(L|u8)?"((?:[^"\\]|\\.)*)"', text)
    if string:
        return string.group(2)
    if text in ('true', 'false'):
        return text == 'true'
    number = re.fullmatch(r'(0[xX][0-9a-fA-F]+|\d+)[uUlL]*', text)
    if number:
        return int(number.group(1), 0)
    raise ValueError('not a value this reader knows: %r' % text)


def read_header(relative_path):
    """{name: value} of the header's constexpr constants and #defines whose
    value is a number, a boolean, a string literal or a brace list of
    numbers; others are left out, so a fact read as something else is a
    KeyError at once rather than a wrong value."""
    with open(os.path.join(SOURCE_DIR, relative_path), encoding='utf-8') as header:
        source = re.sub(r'//[^\n]*', '', header.read())
    values = {}
    for name, text in [(n, t) for n, _, t in _CONSTEXPR.findall(source)] + _DEFINE.findall(source):
        try:
            values[name] = _value(text)
        except ValueError:
            pass
    return values


_config = read_header('app/config.h')
_frame = read_header('app/frame.h')
_graphics = read_header('graphics/graphics_device.h')
_resources = read_header('res/resource.h')
_expected = read_header('tests/support/expected.h')


def rgb(color):
    """(r, g, b) as the screen shows a 0xAARRGGBB colour."""
    return tuple((color >> shift) & 0xFF for shift in (16, 8, 0))


# The program's own values, for what drives it (the harness's bounds, the
# benchmark's floors): never a test's expectation of what a user sees.
FRAME_INTERVAL_MS = _config['kFrameIntervalMs']
WINDOW_CLASS = _resources['WINDOW_CLASS_TEXT']
TEXT_BOX = _frame['kTextBoxSize']
CLIENT_SIZE = (_config['kClientWidth'], _config['kClientHeight'])
CLEAR_COLOR = rgb(_graphics['kClearColor'])
MAIN_TITLE = _resources['TITLE_TEXT']
DRAWN_TEXT = _frame['kDrawnText']
TEXT_COLOR = rgb(_frame['kTextColor'])
TEXT_OFFSET = _frame['kTextOffset']
FONT = (_frame['kFontFace'], _frame['kFontHeight'], _frame['kFontWidth'])

# What the tests expect a user to see, stated apart from the program
# (tests/support/expected.h): every test compares what it sees with these.
EXPECTED_TITLE = _expected['kTitle']
EXPECTED_CLIENT_SIZE = (_expected['kClientWidth'], _expected['kClientHeight'])
EXPECTED_CLEAR_COLOR = rgb(_expected['kClearColor'])
EXPECTED_DRAWN_TEXT = _expected['kDrawnText']
EXPECTED_TEXT_COLOR = rgb(_expected['kTextColor'])
EXPECTED_UNCUT_TEXT_MIN_WIDTH = _expected['kUncutTextMinWidth']
EXPECTED_TEXT_OFFSET = (_expected['kTextOffsetX'], _expected['kTextOffsetY'])
