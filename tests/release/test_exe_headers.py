#!/usr/bin/python3
"""Reads the headers of the exes the builds ship, as a careful Windows
engineer would before shipping: the mitigations flagged for each target,
relocations for ASLR, no section both writable and executable or shared,
the stack protector in the program's own code, the Windows version the
header names, and imports that a stock Windows has, D3DX delay-loaded.

Usage:
  /usr/bin/python3 tests/release/test_exe_headers.py --build32 build/win32 \\
      --build64 build/win64 [unittest options]

Needs Debian's python3-pefile and the MinGW-w64 binutils (nm, objdump).
"""

import argparse
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import pe  # noqa: E402
import shipped_exe  # noqa: E402

ARGS = None
SCN = {name: value for name, value in pe.pefile.SECTION_CHARACTERISTICS.items() if isinstance(name, str)}


class ExeHeaders(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.builds = {}
        for build in (ARGS.build32, ARGS.build64):
            exe = os.path.join(build, 'vexalune.exe')
            machine = pe.machine(exe)
            cls.builds[machine] = (exe, pe.load(exe), pe.symbols(exe + '.debug', pe.TOOLS[machine]))
        assert set(cls.builds) == {'i386', 'x86_64'}, 'builds are not one 32-bit and one 64-bit: %s' % cls.builds

    def each(self):
        """(machine, exe path, pefile.PE, debug file's symbols) per build."""
        return [(machine,) + build for machine, build in sorted(self.builds.items())]

    def test_dll_characteristics(self):
        for machine, exe, image, symbols in self.each():
            with self.subTest(machine=machine):
                value = image.OPTIONAL_HEADER.DllCharacteristics
                flags = {name[len('IMAGE_DLLCHARACTERISTICS_'):]
                         for name, bit in pe.pefile.DLL_CHARACTERISTICS.items()
                         if isinstance(name, str) and value & bit}
                print('%s: DllCharacteristics %#06x %s' % (exe, value, sorted(flags)))
                self.assertEqual(flags, shipped_exe.DLL_CHARACTERISTICS[machine])

    def test_relocations_kept_for_aslr(self):
        for machine, exe, image, symbols in self.each():
            with self.subTest(machine=machine):
                relocated = sum(len(block.entries) for block in getattr(image, 'DIRECTORY_ENTRY_BASERELOC', []))
                print('%s: %d base relocations, characteristics %#06x'
                      % (exe, relocated, image.FILE_HEADER.Characteristics))
                self.assertFalse(image.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED, 'relocations stripped')
                self.assertGreater(relocated, 0, 'no base relocations: the image cannot move')

    def test_no_section_writable_and_executable_or_shared(self):
        write, execute, shared = SCN['IMAGE_SCN_MEM_WRITE'], SCN['IMAGE_SCN_MEM_EXECUTE'], SCN['IMAGE_SCN_MEM_SHARED']
        for machine, exe, image, symbols in self.each():
            with self.subTest(machine=machine):
                seen = [(name, s.Characteristics) for name, s in zip(pe.section_names(image), image.sections)]
                print('%s: %s' % (exe, ['%s %#010x' % entry for entry in seen]))
                self.assertEqual([name for name, c in seen if c & write and c & execute], [], 'W+X sections')
                self.assertEqual([name for name, c in seen if c & write and c & shared], [], 'shared writable sections')

    def test_windows_version_is_the_oldest_that_has_the_imports(self):
        for machine, exe, image, symbols in self.each():
            with self.subTest(machine=machine):
                header = image.OPTIONAL_HEADER
                versions = {'OS': (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion),
                            'subsystem': (header.MajorSubsystemVersion, header.MinorSubsystemVersion)}
                print('%s: %s' % (exe, versions))
                self.assertEqual(versions, {'OS': shipped_exe.WINDOWS_VERSION,
                                            'subsystem': shipped_exe.WINDOWS_VERSION})

    def test_imports_system_dlls_and_delay_loads_d3dx(self):
        for machine, exe, image, symbols in self.each():
            with self.subTest(machine=machine):
                ordinary = {dll.lower() for dll in pe.imports(image)}
                delayed = {dll.lower() for dll in pe.delay_imports(image, pe.delay_descriptors(image, symbols))}
                print('%s: imports %s; delay-loads %s' % (exe, sorted(ordinary), sorted(delayed)))
                self.assertEqual(sorted(ordinary - shipped_exe.SYSTEM_DLLS), [], 'imports DLLs that Windows lacks')
                self.assertEqual(delayed, shipped_exe.DELAY_LOADED_DLLS)

    def test_stack_protector_in_the_programs_own_code(self):
        # The debug file says where the functions are; a guarded one calls
        # __stack_chk_fail when its canary was overwritten.
        for machine, exe, image, symbols in self.each():
            with self.subTest(machine=machine):
                tools = pe.TOOLS[machine]
                demangled = pe.symbols(exe + '.debug', tools, demangle=True)
                fail = demangled.get('__stack_chk_fail')
                self.assertIsNotNone(fail, 'no __stack_chk_fail linked in')
                starts = sorted(set(demangled.values()))
                for function in shipped_exe.GUARDED_FUNCTIONS[machine]:
                    start = demangled[function]
                    end = next(a for a in starts if a > start)
                    listing = subprocess.run([tools + 'objdump', '-d', '--start-address=%#x' % start,
                                              '--stop-address=%#x' % end, exe],
                                             stdout=subprocess.PIPE, text=True, check=True).stdout
                    calls = re.findall(r'\scall\s+(?:0x)?([0-9a-f]+)', listing)
                    print('%s: %s at %#x calls %s' % (exe, function, start, calls))
                    self.assertIn('%x' % fail, calls, '%s calls no __stack_chk_fail (at %#x): no canary'
                                  % (function, fail))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build32', required=True)
    parser.add_argument('--build64', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
