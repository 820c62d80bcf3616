"""Pictures of the screen and what the program draws in them: the text at
the pointer, in its colour over the clear colour, in its box and nowhere
else. The colours and the text's offset are what a user should see
(facts.EXPECTED_*, from tests/support/expected.h), not the program's own
values: a typo in the program shows as a picture that does not match.
Shared by the tests, the benchmark and the headless run.

  Image       a screenshot: a Pillow image and the screen rectangle it shows
  TextLayout  what a client-area image shows around the text box of a
              pointer
"""

from PIL.PngImagePlugin import PngInfo

from facts import EXPECTED_CLEAR_COLOR, EXPECTED_TEXT_COLOR, EXPECTED_TEXT_OFFSET, TEXT_BOX


class Image:
    """RGB pixels of a screen rectangle (rect: x, y, width, height);
    pixel coordinates are relative to its top-left corner. picture is the
    Pillow image."""

    def __init__(self, rect, picture):
        self.rect = tuple(rect)
        self.picture = picture
        self.width, self.height = picture.size
        self._bytes = None

    def tobytes(self):
        """The pixels as bytes, R, G, B, rows top to bottom."""
        if self._bytes is None:
            self._bytes = self.picture.tobytes()
        return self._bytes

    def pixel(self, x, y):
        return self.picture.getpixel((x, y))

    def pixels(self):
        """Yields (x, y, (r, g, b)) for every pixel."""
        width = self.width
        for i, color in enumerate(self.picture.getdata()):
            yield i % width, i // width, color

    def is_all(self, color):
        """Whether every pixel is color."""
        return self.picture.getextrema() == tuple((c, c) for c in color)

    def save(self, path, text=None):
        """Writes the picture as a PNG file, with text ({key: value}) in
        its text chunks."""
        info = PngInfo()
        for key, value in (text or {}).items():
            info.add_itxt(key, value)
        self.picture.save(path, 'PNG', pnginfo=info)


def rect_contains(rect, x, y):
    return rect[0] <= x < rect[0] + rect[2] and rect[1] <= y < rect[1] + rect[3]


def text_box(pointer, client_size):
    """The text's box in client coordinates for a pointer at client
    coordinates, clipped to the client area: (x, y, width, height). Its size
    is the program's own: a bound on where the glyphs may be."""
    left, top = pointer[0] + EXPECTED_TEXT_OFFSET[0], pointer[1] + EXPECTED_TEXT_OFFSET[1]
    right = min(left + TEXT_BOX[0], client_size[0])
    bottom = min(top + TEXT_BOX[1], client_size[1])
    return (left, top, max(0, right - left), max(0, bottom - top))


def text_alpha(color, text=EXPECTED_TEXT_COLOR, background=EXPECTED_CLEAR_COLOR, tolerance=0.1):
    """How opaque the text colour over the background gives color: 0.0 is
    the background, 1.0 the text colour; None if color is no such blend
    (another hue, or beyond either end). A channel in which the two colours
    are alike must keep their value."""
    alphas = []
    for c, t, b in zip(color, text, background):
        if t == b:
            if abs(c - b) > tolerance * 255:
                return None
            continue
        alphas.append((c - b) / (t - b))
    if not alphas or min(alphas) < -tolerance or max(alphas) > 1 + tolerance or max(alphas) - min(alphas) > tolerance:
        return None
    return sum(alphas) / len(alphas)


class TextLayout:
    """What a client-area image shows around the text box of a pointer.

    glyph_pixels   pixels in the box that are the text colour over the
                   clear colour at least half opaque (the strokes of the
                   text)
    glyph_bounds   (left, top, right, bottom) of those pixels, inclusive
    strongest      highest such opacity in the box (1.0 = the text colour)
    foreign        [(x, y, colour)] in the box that are neither the clear
                   colour nor the text colour blended over it
    stray          [(x, y, colour)] outside the box that are not the clear
                   colour
    Pixels inside any ignore rectangle (client coordinates) are not looked at.
    """

    def __init__(self, image, pointer, ignore=()):
        self.box = box = text_box(pointer, (image.width, image.height))
        self.glyph_pixels, self.strongest = 0, 0.0
        self.glyph_bounds = None
        self.foreign, self.stray = [], []
        # Row by row on the raw bytes: most rows are all clear colour, and
        # one comparison of bytes passes over each of them.
        width, data = image.width, image.tobytes()
        clear = bytes(EXPECTED_CLEAR_COLOR)
        clear_row = clear * width
        for y in range(image.height):
            row = data[y * width * 3:(y + 1) * width * 3]
            in_box_rows = box[1] <= y < box[1] + box[3]
            if row == clear_row:
                continue
            for x in range(width):
                pixel = row[x * 3:x * 3 + 3]
                if pixel == clear or any(rect_contains(r, x, y) for r in ignore):
                    continue
                color = tuple(pixel)
                if in_box_rows and box[0] <= x < box[0] + box[2]:
                    alpha = text_alpha(color)
                    if alpha is None:
                        self.foreign.append((x, y, color))
                    else:
                        self.strongest = max(self.strongest, alpha)
                        if alpha >= 0.5:
                            self.glyph_pixels += 1
                            self._extend_bounds(x, y)
                else:
                    self.stray.append((x, y, color))

    def _extend_bounds(self, x, y):
        b = self.glyph_bounds
        self.glyph_bounds = (x, y, x, y) if b is None else (min(b[0], x), min(b[1], y), max(b[2], x), max(b[3], y))

    def text_in_box_only(self, minimum_glyph_pixels=100):
        """True when the text is in the box, in its colour, and nothing is
        drawn outside it."""
        return (self.glyph_pixels >= minimum_glyph_pixels and self.strongest >= 0.9
                and not self.foreign and not self.stray)

    def __repr__(self):
        return ('TextLayout(box=%r, glyph_pixels=%d, glyph_bounds=%r, strongest=%.2f, foreign=%d %r, stray=%d %r)'
                % (self.box, self.glyph_pixels, self.glyph_bounds, self.strongest, len(self.foreign),
                   self.foreign[:5], len(self.stray), self.stray[:5]))
