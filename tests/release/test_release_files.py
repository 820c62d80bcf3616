"""Checks what a release ships: both builds' exes stripped, with symbols in a
debug file that the exe names and that resolves the program's own code to
its source, and the Windows archive with the 32-bit build's exe in it.

    pytest tests/release/test_release_files.py          # build/win32, build/win64
    pytest tests/release/test_release_files.py --build32 DIR --build64 DIR \\
        --vexalune-version 1.0

The version defaults to the one CMake reads from the About box's text in
the resource script; the test checks that the exe in the archive shows that
same text. Needs the MinGW-w64 binutils (i686-/x86_64-w64-mingw32-nm,
-addr2line).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

import pytest

import pe
from facts import SOURCE_DIR

# Per build: its binutils prefix, and the symbol of WinMain as its ABI
# decorates it.
BUILDS = {
    '32': ('i686-w64-mingw32-', '_WinMain@16'),
    '64': ('x86_64-w64-mingw32-', 'WinMain'),
}
ARCHIVE_MEMBERS = ['vexalune.exe', 'README.txt']
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
EXE_MODE, TEXT_MODE = 0o100755, 0o100644


def about_box_versions(exe):
    """Every "Vexalune Version X" in the exe's UTF-16 resource texts."""
    return re.findall(r'Vexalune Version ([0-9.]+)', exe.decode('utf-16-le', 'replace')) + \
        re.findall(r'Vexalune Version ([0-9.]+)', exe[1:].decode('utf-16-le', 'replace'))


def read(path):
    with open(path, 'rb') as f:
        return f.read()


class Build:
    """One build tree's shipped exe and debug file, and the binutils and
    WinMain symbol of its target."""

    def __init__(self, bits, tree):
        self.bits = bits
        self.exe = os.path.join(tree, 'vexalune.exe')
        self.debug = self.exe + '.debug'
        self.tools, self.winmain = BUILDS[bits]


@pytest.fixture(scope='module', params=sorted(BUILDS), ids=lambda bits: bits + 'bit')
def build(request):
    return Build(request.param, request.getfixturevalue('build' + request.param))


class TestStrippedExes:
    """The exes the builds make (which the resource and end-to-end tests
    read) are the stripped ones, and their symbols are not lost."""

    def test_exes_carry_no_symbols_or_debug_sections(self, build):
        image = pe.load(build.exe)
        names, symbols = pe.section_names(image), image.FILE_HEADER.NumberOfSymbols
        print('%s-bit exe: %d bytes, sections %s, %d symbols' % (build.bits, os.path.getsize(build.exe), names, symbols))
        assert [n for n in names if n.startswith('.debug')] == [], 'debug sections left in %s' % build.exe
        assert symbols == 0, 'symbols left in %s' % build.exe

    @pytest.mark.parametrize('kind', ['exe', 'debug'])
    def test_no_time_stamp_in_exe_or_debug_file(self, build, kind):
        # The linker is told to leave it 0; objcopy, which strips, writes
        # the current time there unless told otherwise.
        path = getattr(build, kind)
        stamp = pe.load(path, headers_only=True).FILE_HEADER.TimeDateStamp
        print('%s: PE time stamp %d' % (path, stamp))
        assert stamp == 0

    def test_exe_names_its_debug_file_with_its_crc(self, build):
        link = pe.section_data(pe.load(build.exe, headers_only=True), '.gnu_debuglink')
        assert link is not None, 'no .gnu_debuglink in %s' % build.exe
        # The file name, NUL-padded to 4 bytes, then its CRC-32.
        name = link[:link.index(b'\0')].decode('ascii')
        crc = int.from_bytes(link[(len(name) + 1 + 3) // 4 * 4:][:4], 'little')
        actual = zlib.crc32(read(build.debug))
        print('%s-bit exe links %r, CRC %#010x; %s has CRC %#010x' % (build.bits, name, crc, build.debug, actual))
        assert name == os.path.basename(build.debug)
        assert crc == actual, 'the debug file beside %s is not the one it was stripped with' % build.exe

    def test_debug_file_resolves_winmain_to_its_source_line(self, build):
        listing = subprocess.run([build.tools + 'nm', build.debug],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
        addresses = [line.split()[0] for line in listing.splitlines()
                     if line.split()[1:] == ['T', build.winmain]]
        print('%s-bit debug file: %s at %s' % (build.bits, build.winmain, addresses))
        assert len(addresses) == 1
        resolved = subprocess.run([build.tools + 'addr2line', '-f', '-e', build.debug, '0x' + addresses[0]],
                                  stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        print('  addr2line: %s' % resolved)
        assert resolved[0] == build.winmain.lstrip('_')
        assert re.match(r'^(\./)?app/win_main\.cpp:[0-9]+$', resolved[1]), resolved[1]


@pytest.fixture(scope='module')
def archive(build32, version):
    """The path of the 32-bit build's archive for the version."""
    path = os.path.join(build32, 'Vexalune-%s-win32.zip' % version)
    if not os.path.isfile(path):
        pytest.fail('no archive for version %s: %s (a build of the win32 preset makes it)' % (version, path),
                    pytrace=False)
    return path


class TestWindowsArchive:
    """Vexalune-<version>-win32.zip: what a Windows user downloads."""

    def test_holds_the_builds_stripped_exe_and_the_text(self, archive, build32, version):
        with zipfile.ZipFile(archive) as zipped:
            names = zipped.namelist()
            print('%s: %s' % (archive, names))
            assert names == ARCHIVE_MEMBERS
            assert zipped.testzip() is None
            exe = zipped.read('vexalune.exe')
            text = zipped.read('README.txt').decode('utf-8-sig')
        build_exe = read(os.path.join(build32, 'vexalune.exe'))
        print('exe in the archive: %d bytes, %s: %d bytes' % (len(exe), build32, len(build_exe)))
        assert exe == build_exe, 'the exe in the archive is not the 32-bit build\'s'
        machine = pe.MACHINES.get(pe.load(data=exe, headers_only=True).FILE_HEADER.Machine)
        assert machine == 'i386', 'not a 32-bit (i386) exe'
        missing = [needed for needed in ('Vexalune ' + version, 'd3dx9_35.dll', 'DirectX', 'Alt+F4', 'close box',
                                         'アプリケーションの終了') if needed not in text]
        assert missing == [], 'README.txt lacks these:\n%s' % text
        assert '@' not in text, 'a placeholder was left in the text'
        assert '\n' not in text.replace('\r\n', ''), 'a line of the text has no Windows line ending'

    def test_name_has_the_version_the_about_box_shows(self, archive, version):
        with zipfile.ZipFile(archive) as zipped:
            versions = about_box_versions(zipped.read('vexalune.exe'))
        print('archive for version %s; the About box in it shows %s' % (version, versions))
        assert versions == [version]

    def test_members_have_fixed_times_and_permissions(self, archive):
        with zipfile.ZipFile(archive) as zipped:
            seen = [(i.filename, i.date_time, oct(i.external_attr >> 16)) for i in zipped.infolist()]
        print(seen)
        assert seen == [('vexalune.exe', FIXED_TIME, oct(EXE_MODE)),
                        ('README.txt', FIXED_TIME, oct(TEXT_MODE))]

    def test_same_bytes_from_inputs_with_other_times_and_modes(self, archive, build32, version):
        # Made again from copies of the inputs with another time stamp and
        # mode, at another path: only their bytes may count.
        with tempfile.TemporaryDirectory() as work:
            exe = os.path.join(work, 'vexalune.exe')
            readme = os.path.join(work, 'readme.txt')
            shutil.copyfile(os.path.join(build32, 'vexalune.exe'), exe)
            shutil.copyfile(os.path.join(SOURCE_DIR, 'docs', 'windows-readme.txt'), readme)
            for path in (exe, readme):
                os.chmod(path, 0o600)
                os.utime(path, (1234567890, 1234567890))
            again = os.path.join(work, 'again.zip')
            subprocess.run([sys.executable, '-B', os.path.join(SOURCE_DIR, 'cmake', 'make_archive.py'),
                            '--output', again, '--version', version, '--exe', exe, '--readme', readme], check=True)
            remade = read(again)
        data = read(archive)
        print('archive %d bytes, remade %d bytes' % (len(data), len(remade)))
        assert remade == data
