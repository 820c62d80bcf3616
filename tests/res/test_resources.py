"""Checks the resources and PE headers of both built Vexalune executables,
read as files with tests/support/pe.py (Debian's python3-pefile).

    pytest tests/res/test_resources.py                  # build/win32, build/win64
    pytest tests/res/test_resources.py --exe32 PATH --exe64 PATH

Every test runs once for each executable (ids exe32, exe64).
"""

import struct
import xml.etree.ElementTree as ET

import pytest

import pe
from facts import EXPECTED_TITLE, WINDOW_CLASS


# Resource types
RT_ICON, RT_MENU, RT_DIALOG, RT_STRING, RT_ACCELERATOR = 3, 4, 5, 6, 9
RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24

LANG_JA = 0x0411
LANG_EN_US = 0x0409

# Ids (res/resource.h)
RES_TITLE, RES_ABOUT_DIALOG, CMD_ABOUT, CMD_EXIT = 103, 103, 104, 105
RES_ICON, RES_ICON_SMALL, RES_MAIN, IDC_ABOUT_ICON = 107, 108, 109, 2
IDOK = 1

# Flags
MF_POPUP, MF_END = 0x10, 0x80
FALT, FVIRTKEY, ACCEL_END = 0x10, 0x01, 0x80
DS_SETFONT = 0x40

# The eight images of each icon group: (size, bits per pixel).
ICON_IMAGES = [(32, 4), (16, 4), (48, 8), (32, 8), (16, 8), (48, 32), (32, 32), (16, 32)]

# What the header of each executable must say: (machine, optional header magic).
TARGETS = {
    '32': (pe.pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_I386'], pe.pefile.OPTIONAL_HEADER_MAGIC_PE),
    '64': (pe.pefile.MACHINE_TYPE['IMAGE_FILE_MACHINE_AMD64'], pe.pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS),
}


# --------------------------------------------------------------------------
# Decoders of the binary resource formats. A malformed resource fails the
# test that decodes it, saying where.


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def _take(self, size, fmt):
        assert self.pos + size <= len(self.data), \
            'resource ends early: %d bytes wanted at offset %d of %d' % (size, self.pos, len(self.data))
        v = struct.unpack_from(fmt, self.data, self.pos)[0]
        self.pos += size
        return v

    def u16(self):
        return self._take(2, '<H')

    def s16(self):
        v = self.u16()
        return v - 0x10000 if v >= 0x8000 else v

    def u32(self):
        return self._take(4, '<I')

    def wstr(self):
        """A NUL-terminated UTF-16LE string."""
        chars = []
        while True:
            c = self.u16()
            if c == 0:
                break
            chars.append(struct.pack('<H', c))
        return b''.join(chars).decode('utf-16-le')

    def sz_or_ord(self):
        """Returns None (empty), ('ord', n) or ('str', text)."""
        first = struct.unpack_from('<H', self.data, self.pos)[0]
        if first == 0x0000:
            self.pos += 2
            return None
        if first == 0xFFFF:
            self.pos += 2
            return ('ord', self.u16())
        return ('str', self.wstr())

    def align4(self):
        self.pos = (self.pos + 3) & ~3


def parse_menu(data):
    r = Reader(data)
    version, header_size = r.u16(), r.u16()
    assert (version, header_size) == (0, 0), 'menu must be a standard MENU (not MENUEX)'
    r.pos += header_size

    def items():
        out = []
        while True:
            flags = r.u16()
            if flags & MF_POPUP:
                text = r.wstr()
                out.append({'flags': flags, 'text': text, 'items': items()})
            else:
                cmd = r.u16()
                text = r.wstr()
                out.append({'flags': flags, 'id': cmd, 'text': text})
            if flags & MF_END:
                return out

    top = items()
    assert r.pos == len(data), 'bytes left after the menu template'
    return top


def parse_dialog(data):
    r = Reader(data)
    assert data[:4] != b'\x01\x00\xff\xff', 'dialog must be a standard DIALOG (not DIALOGEX)'
    d = {}
    d['style'], d['exstyle'] = r.u32(), r.u32()
    count = r.u16()
    d['rect'] = (r.s16(), r.s16(), r.s16(), r.s16())
    d['menu'] = r.sz_or_ord()
    d['class'] = r.sz_or_ord()
    d['caption'] = r.sz_or_ord()
    if d['style'] & DS_SETFONT:
        d['pointsize'] = r.u16()
        d['font'] = r.wstr()
    d['controls'] = []
    for _ in range(count):
        r.align4()
        c = {}
        c['style'], c['exstyle'] = r.u32(), r.u32()
        c['rect'] = (r.s16(), r.s16(), r.s16(), r.s16())
        c['id'] = r.u16()
        c['class'] = r.sz_or_ord()
        c['text'] = r.sz_or_ord()
        c['extra'] = r.u16()
        r.pos += c['extra']
        d['controls'].append(c)
    assert len(data) - r.pos <= 3, 'bytes left after the dialog template'
    assert data[r.pos:] == bytes(len(data) - r.pos), 'non-zero padding after the dialog'
    return d


def parse_string_block(block_id, data):
    r = Reader(data)
    out = {}
    for i in range(16):
        n = r.u16()
        text = data[r.pos:r.pos + 2 * n].decode('utf-16-le')
        r.pos += 2 * n
        out[(block_id - 1) * 16 + i] = text
    assert r.pos == len(data), 'bytes left after the string block'
    return out


def parse_group_icon(data):
    r = Reader(data)
    reserved, rtype, count = r.u16(), r.u16(), r.u16()
    assert (reserved, rtype) == (0, 1), 'not an icon group header'
    entries = []
    for _ in range(count):
        w, h, colours, res = data[r.pos:r.pos + 4]
        r.pos += 4
        planes, bits = r.u16(), r.u16()
        size = r.u32()
        icon_id = r.u16()
        entries.append({'width': w or 256, 'height': h or 256, 'colours': colours,
                        'reserved': res, 'planes': planes, 'bits': bits,
                        'bytes': size, 'id': icon_id})
    assert r.pos == len(data), 'bytes left after the icon group'
    return entries


# --------------------------------------------------------------------------
# The executables, each read once


class Executable:
    def __init__(self, bits, path):
        self.bits = bits
        self.path = path
        self.image = pe.load(path)
        self.res = pe.resources(self.image)

    def get(self, rtype, name, lang=LANG_JA):
        key = (rtype, name, lang)
        assert key in self.res, 'missing resource type %r id %r language 0x%04x in %s; it has %s' \
            % (rtype, name, lang, self.path, sorted(self.res, key=repr))
        return self.res[key]


@pytest.fixture(scope='module', params=sorted(TARGETS), ids=lambda bits: 'exe' + bits)
def exe(request):
    bits = request.param
    return Executable(bits, request.getfixturevalue('exe' + bits))


# -- PE headers ---------------------------------------------------------------


def test_pe_headers(exe):
    header = exe.image.OPTIONAL_HEADER
    seen = {'machine': exe.image.FILE_HEADER.Machine, 'magic': header.Magic, 'subsystem': header.Subsystem}
    print('%s: %s' % (exe.path, seen))
    machine, magic = TARGETS[exe.bits]
    # Subsystem 2: Windows GUI. Magic: PE32 / PE32+.
    assert seen == {'machine': machine, 'magic': magic, 'subsystem': 2}


# -- the set of resources -------------------------------------------------------


def test_no_other_resources(exe):
    icon_ids = set()
    for gid in (RES_ICON, RES_ICON_SMALL):
        icon_ids |= {e['id'] for e in parse_group_icon(exe.get(RT_GROUP_ICON, gid))}
    expected = {
        (RT_STRING, RES_TITLE // 16 + 1, LANG_JA),
        (RT_MENU, RES_MAIN, LANG_JA),
        (RT_ACCELERATOR, RES_MAIN, LANG_JA),
        (RT_DIALOG, RES_ABOUT_DIALOG, LANG_JA),
        (RT_GROUP_ICON, RES_ICON, LANG_JA),
        (RT_GROUP_ICON, RES_ICON_SMALL, LANG_JA),
        (RT_MANIFEST, 1, LANG_EN_US),
    } | {(RT_ICON, i, LANG_JA) for i in icon_ids}
    print('%s: resources %s' % (exe.path, sorted(exe.res, key=repr)))
    assert not [k for k in exe.res if k[0] == RT_VERSION], 'has a version resource'
    assert not [k for k in exe.res if not all(isinstance(p, int) for p in k[:2])], \
        'resources must be identified by number'
    assert sorted(set(exe.res) - expected) == [], 'unexpected resources'
    assert sorted(expected - set(exe.res)) == [], 'missing resources'


# -- string table -----------------------------------------------------------------


def test_string_table(exe):
    # The title is what users and window managers know the window by: it is
    # compared with the tests' own expectation, not with the program's
    # constant, so that a typo in the program fails here.
    blocks = [k for k in exe.res if k[0] == RT_STRING]
    assert blocks == [(RT_STRING, 7, LANG_JA)], 'string blocks'
    strings = parse_string_block(7, exe.get(RT_STRING, 7))
    present = {k: v for k, v in strings.items() if v}
    print('%s: strings %s' % (exe.path, present))
    title = present.pop(RES_TITLE, None)
    assert title == EXPECTED_TITLE, 'the title in the string table is %r; a user should see %r' % (title, EXPECTED_TITLE)
    assert present == {RES_MAIN: WINDOW_CLASS}, 'the other strings'


# -- menu ---------------------------------------------------------------------------


def test_menu(exe):
    menu = parse_menu(exe.get(RT_MENU, RES_MAIN))
    expected = [
        {'flags': MF_POPUP, 'text': 'ファイル(&F)', 'items': [
            {'flags': MF_END, 'id': CMD_EXIT, 'text': 'アプリケーションの終了(&X)'},
        ]},
        {'flags': MF_POPUP | MF_END, 'text': 'ヘルプ(&H)', 'items': [
            {'flags': MF_END, 'id': CMD_ABOUT, 'text': 'バージョン情報(&A)...'},
        ]},
    ]
    assert menu == expected


# -- accelerators -------------------------------------------------------------------


def test_accelerators(exe):
    data = exe.get(RT_ACCELERATOR, RES_MAIN)
    assert len(data) == 16, 'two 8-byte accelerator entries'
    entries = [struct.unpack_from('<HHHH', data, 8 * i) for i in range(2)]
    print('%s: accelerators %s' % (exe.path, entries))
    assert entries == [
        (FALT, ord('?'), CMD_ABOUT, 0),
        (FALT | ACCEL_END, ord('/'), CMD_ABOUT, 0),
    ]
    assert not [flags for flags, _, _, _ in entries if flags & FVIRTKEY], 'character keys, not FVIRTKEY'


# -- About dialog -----------------------------------------------------------------


def test_dialog_header(exe):
    d = parse_dialog(exe.get(RT_DIALOG, RES_ABOUT_DIALOG))
    header = {key: d.get(key) for key in ('style', 'exstyle', 'rect', 'menu', 'class', 'caption', 'pointsize', 'font')}
    print('%s: About dialog %s' % (exe.path, header))
    assert header == {'style': 0x00C800C0, 'exstyle': 0, 'rect': (22, 17, 230, 75), 'menu': None, 'class': None,
                      'caption': ('str', 'バージョン情報'), 'pointsize': 9, 'font': 'MS UI Gothic'}


STATIC, BUTTON = ('ord', 0x0082), ('ord', 0x0080)
# The About box's controls in order: style, rect, id, class, text. The
# second line's text is free (None), but must be a short string.
ABOUT_CONTROLS = [
    pytest.param(0x50000003, (14, 9, 16, 16), IDC_ABOUT_ICON, STATIC, ('ord', RES_ICON), id='icon'),
    pytest.param(0x50020080, (49, 10, 119, 8), 0xFFFF, STATIC, ('str', 'Vexalune Version 1.0'), id='version'),
    pytest.param(0x50020000, (49, 20, 119, 8), 0xFFFF, STATIC, None, id='second_line'),
    pytest.param(0x50030001, (195, 6, 30, 11), IDOK, BUTTON, ('str', 'OK'), id='ok'),
]


def test_dialog_has_its_controls_and_no_more(exe):
    controls = parse_dialog(exe.get(RT_DIALOG, RES_ABOUT_DIALOG))['controls']
    print('%s: About dialog controls %s' % (exe.path, controls))
    assert len(controls) == len(ABOUT_CONTROLS), 'number of controls'


@pytest.mark.parametrize('index, style, rect, cid, cls, text',
                         [pytest.param(i, *case.values, id=case.id) for i, case in enumerate(ABOUT_CONTROLS)])
def test_dialog_control(exe, index, style, rect, cid, cls, text):
    controls = parse_dialog(exe.get(RT_DIALOG, RES_ABOUT_DIALOG))['controls']
    assert index < len(controls), 'the dialog has %d controls' % len(controls)
    c = controls[index]
    print('%s: About dialog control %d: %s' % (exe.path, index + 1, c))
    assert {key: c[key] for key in ('style', 'exstyle', 'rect', 'id', 'class', 'extra')} == \
        {'style': style, 'exstyle': 0, 'rect': rect, 'id': cid, 'class': cls, 'extra': 0}
    if text is None:
        assert c['text'] is not None and c['text'][0] == 'str', 'text'
        assert 0 < len(c['text'][1]) <= 40, 'second line: %r' % (c['text'],)
    else:
        assert c['text'] == text, 'text'


# -- icons ---------------------------------------------------------------------------

ICON_GROUPS = [pytest.param(RES_ICON, id='RES_ICON'), pytest.param(RES_ICON_SMALL, id='RES_ICON_SMALL')]


def group_images(exe, gid):
    """The group's entries, and the RT_ICON data each names."""
    entries = parse_group_icon(exe.get(RT_GROUP_ICON, gid))
    return entries, [exe.get(RT_ICON, e['id']) for e in entries]


@pytest.mark.parametrize('gid', ICON_GROUPS)
def test_icon_group_lists_the_images(exe, gid):
    entries = parse_group_icon(exe.get(RT_GROUP_ICON, gid))
    got = [(e['width'], e['height'], e['bits']) for e in entries]
    print('%s: icon group %d: %s' % (exe.path, gid, got))
    assert got == [(s, s, b) for s, b in ICON_IMAGES], 'icon group %d images' % gid


@pytest.mark.parametrize('index', [pytest.param(i, id='%dpx_%dbit' % image) for i, image in enumerate(ICON_IMAGES)])
@pytest.mark.parametrize('gid', ICON_GROUPS)
def test_icon_image(exe, gid, index):
    entries = parse_group_icon(exe.get(RT_GROUP_ICON, gid))
    assert index < len(entries), 'icon group %d has %d images' % (gid, len(entries))
    entry = entries[index]
    print('%s: icon group %d, image %d: %s' % (exe.path, gid, index + 1, entry))
    assert (entry['planes'], entry['colours'], entry['reserved']) == \
        (1, 16 if entry['bits'] == 4 else 0, 0), '(planes, colour count, reserved)'
    data = exe.get(RT_ICON, entry['id'])

    size, bits = entry['width'], entry['bits']
    assert data[:8] != b'\x89PNG\r\n\x1a\n', 'PNG image, must be BMP'
    assert len(data) == entry['bytes'], 'dwBytesInRes'
    hdr = struct.unpack_from('<IiiHHIIiiII', data, 0)
    bi_size, w, h, planes, bitcount, compression = hdr[:6]
    assert bi_size == 40, 'BITMAPINFOHEADER size'
    assert (w, h) == (size, 2 * size), 'bitmap size (height counts XOR + AND)'
    assert planes == 1, 'bitmap planes'
    assert bitcount == bits, 'bitmap bit count'
    assert compression == 0, 'BI_RGB (uncompressed)'
    colours_used = hdr[9]
    palette = (colours_used or (1 << bits)) if bits <= 8 else 0

    def stride(bpp):
        return ((size * bpp + 31) // 32) * 4

    expected = 40 + 4 * palette + stride(bits) * size + stride(1) * size
    assert len(data) == expected, 'image size (header + palette + XOR + AND mask)'
    if bits == 4:
        vga = bytes.fromhex('00000000 00008000 00800000 00808000 80000000 80008000'
                            '80800000 c0c0c000 80808000 0000ff00 00ff0000 00ffff00'
                            'ff000000 ff00ff00 ffff0000 ffffff00')
        assert data[40:40 + 64] == vga, 'standard 16-colour palette'
    # The mask must make some pixels transparent and leave some opaque.
    mask = data[len(data) - stride(1) * size:]
    bits_set = sum(mask[y * stride(1) + x // 8] >> (7 - x % 8) & 1 for y in range(size) for x in range(size))
    print('AND mask: %d of %d pixels transparent' % (bits_set, size * size))
    assert 0 < bits_set < size * size, 'AND mask is all one value'


def test_icon_groups_hold_the_same_images(exe):
    large, small = (group_images(exe, gid)[1] for gid in (RES_ICON, RES_ICON_SMALL))
    print('%s: image sizes in bytes: RES_ICON %s, RES_ICON_SMALL %s'
          % (exe.path, [len(i) for i in large], [len(i) for i in small]))
    assert large == small, 'the two icon groups hold different images'


# -- manifest -------------------------------------------------------------------


def test_manifest(exe):
    text = exe.get(RT_MANIFEST, 1, LANG_EN_US)
    print('%s: manifest\n%s' % (exe.path, text.decode('utf-8', 'replace')))
    root = ET.fromstring(text)
    v1 = '{urn:schemas-microsoft-com:asm.v1}'
    v3 = '{urn:schemas-microsoft-com:asm.v3}'
    assert root.tag == v1 + 'assembly'
    assert root.attrib == {'manifestVersion': '1.0'}
    assert [c.tag for c in root] == [v3 + 'trustInfo'], 'assembly children'
    trust = root[0]
    assert trust.attrib == {}
    assert [c.tag for c in trust] == [v3 + 'security']
    security = trust[0]
    assert [c.tag for c in security] == [v3 + 'requestedPrivileges']
    privs = security[0]
    assert [c.tag for c in privs] == [v3 + 'requestedExecutionLevel']
    level = privs[0]
    assert level.attrib == {'level': 'asInvoker', 'uiAccess': 'false'}
    assert list(level) == []
    for e in root.iter():
        assert not (e.text or '').strip(), 'text in <%s>' % e.tag
