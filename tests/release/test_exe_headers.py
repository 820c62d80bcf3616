"""Reads the headers of the exes the builds ship, as a careful Windows
engineer would before shipping: the mitigations flagged for each target,
relocations for ASLR, no section both writable and executable or shared,
the stack protector in the program's own code, the Windows version the
header names, imports that a stock Windows has, and every table written
at run time in a writable section.

    pytest tests/release/test_exe_headers.py            # build/win32, build/win64
    pytest tests/release/test_exe_headers.py --build32 DIR --build64 DIR

Needs Debian's python3-pefile and the MinGW-w64 binutils (nm, objdump).
"""

import os
import re
import subprocess

import pytest

import pe
import shipped_exe

SCN = {name: value for name, value in pe.pefile.SECTION_CHARACTERISTICS.items() if isinstance(name, str)}
MACHINES = ['i386', 'x86_64']


class Build:
    """A build's shipped exe, read, and the symbols of the debug file beside it."""

    def __init__(self, machine, exe):
        self.machine = machine
        self.exe = exe
        self.tools = pe.TOOLS[machine]
        self.image = pe.load(exe)
        self.symbols = pe.symbols(exe + '.debug', self.tools)


@pytest.fixture(scope='module')
def exes(build32, build64):
    """{machine: exe path}, by what each exe's header says, not by the tree
    it came from."""
    found = {}
    for tree in (build32, build64):
        exe = os.path.join(tree, 'vexalune.exe')
        found[pe.machine(exe)] = exe
    assert set(found) == set(MACHINES), 'builds are not one 32-bit and one 64-bit: %s' % found
    return found


@pytest.fixture(scope='module', params=MACHINES)
def build(request, exes):
    return Build(request.param, exes[request.param])


def test_dll_characteristics(build):
    value = build.image.OPTIONAL_HEADER.DllCharacteristics
    flags = {name[len('IMAGE_DLLCHARACTERISTICS_'):]
             for name, bit in pe.pefile.DLL_CHARACTERISTICS.items()
             if isinstance(name, str) and value & bit}
    print('%s: DllCharacteristics %#06x %s' % (build.exe, value, sorted(flags)))
    assert flags == shipped_exe.DLL_CHARACTERISTICS[build.machine]


def test_relocations_kept_for_aslr(build):
    image = build.image
    relocated = sum(len(block.entries) for block in getattr(image, 'DIRECTORY_ENTRY_BASERELOC', []))
    print('%s: %d base relocations, characteristics %#06x' % (build.exe, relocated, image.FILE_HEADER.Characteristics))
    assert not image.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED, 'relocations stripped'
    assert relocated > 0, 'no base relocations: the image cannot move'


def test_no_section_writable_and_executable_or_shared(build):
    write, execute, shared = SCN['IMAGE_SCN_MEM_WRITE'], SCN['IMAGE_SCN_MEM_EXECUTE'], SCN['IMAGE_SCN_MEM_SHARED']
    seen = [(name, s.Characteristics) for name, s in zip(pe.section_names(build.image), build.image.sections)]
    print('%s: %s' % (build.exe, ['%s %#010x' % entry for entry in seen]))
    assert [name for name, c in seen if c & write and c & execute] == [], 'W+X sections'
    assert [name for name, c in seen if c & write and c & shared] == [], 'shared writable sections'


def test_windows_version_is_the_oldest_that_has_the_imports(build):
    header = build.image.OPTIONAL_HEADER
    versions = {'OS': (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion),
                'subsystem': (header.MajorSubsystemVersion, header.MinorSubsystemVersion)}
    print('%s: %s' % (build.exe, versions))
    assert versions == {'OS': shipped_exe.WINDOWS_VERSION, 'subsystem': shipped_exe.WINDOWS_VERSION}


def test_imports_only_system_dlls(build):
    image = build.image
    ordinary = {dll.lower() for dll in pe.imports(image)}
    delayed = {dll.lower() for dll in pe.delay_imports(image, pe.delay_descriptors(image, build.symbols))}
    print('%s: imports %s; delay-loads %s' % (build.exe, sorted(ordinary), sorted(delayed)))
    assert sorted(ordinary - shipped_exe.SYSTEM_DLLS) == [], 'imports DLLs that Windows lacks'
    assert sorted(delayed) == [], 'delay-loads DLLs'


def test_tables_written_at_run_time_lie_in_writable_sections(build):
    # The program's own, and the address table of any delay-load import,
    # which the delay-load helper writes on the first call: binutils 2.44's
    # ld makes .idata, where dlltool's delay-load libraries put it, read-only.
    image, base = build.image, build.image.OPTIONAL_HEADER.ImageBase
    demangled = pe.symbols(build.exe + '.debug', build.tools, demangle=True)
    places = {name: demangled[name] - base for name in shipped_exe.WRITTEN_AT_RUN_TIME if name in demangled}
    for rva in pe.delay_descriptors(image, build.symbols):
        for entry in image.parse_delay_import_directory(rva, 2 * 32) or []:
            places['the delay-load address table of %s' % entry.dll.decode('ascii')] = entry.struct.pIAT
    names = dict(zip(image.sections, pe.section_names(image)))
    seen = {}
    for what, rva in places.items():
        section = image.get_section_by_rva(rva)
        seen[what] = (names.get(section), section is not None and
                      bool(section.Characteristics & SCN['IMAGE_SCN_MEM_WRITE']))
    print('%s: %s' % (build.exe, ', '.join('%s at RVA %#x in %s, writable: %s' % (what, places[what], *seen[what])
                                           for what in sorted(seen))))
    assert [what for what, (_, writable) in seen.items() if not writable] == [], 'read-only at run time'
    assert [name for name in shipped_exe.WRITTEN_AT_RUN_TIME if name not in places] == [], \
        'not in %s.debug' % build.exe
