"""Which 32-bit Wine tools/wine32/kernel.py chooses from what the kernel can
do, and what each choice does to the kernel: nothing for Debian's wine32 on
a kernel that runs it, nor for the emulator registered in a namespace of
its own (namespace-loader, run here with a stand-in for qemu); the
emulator registered (and said) only where neither can be.

The kernel's answers are played on a binfmt_misc directory of the test's
own, with stand-in probes: a machine gives the real probe only one answer
(the test of this machine's answer prints it).
"""

import os
import shutil
import stat
import struct
import subprocess
from unittest.mock import ANY

import pytest

import kernel

ENTRY_FILE = 'enabled\ninterpreter {interpreter}\nflags: FC\noffset 0\nmagic {magic}\nmask {mask}\n'


@pytest.fixture
def binfmt(tmp_path):
    """An empty binfmt_misc, as the kernel lays it out."""
    directory = tmp_path / 'binfmt_misc'
    directory.mkdir()
    (directory / 'register').write_text('')
    (directory / 'status').write_text('enabled\n')
    return directory


def executable(path, data):
    path.write_bytes(data)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


def elf_header(machine):
    """The first 20 bytes of an ELF executable for e_machine: 32-bit,
    little-endian, version 1, type EXEC."""
    return b'\x7fELF\x01\x01\x01' + b'\x00' * 9 + struct.pack('<HH', 2, machine)


def add_entry(binfmt, name, magic, mask, enabled=True, interpreter='/usr/bin/qemu-i386-static'):
    (binfmt / name).write_text(ENTRY_FILE.format(interpreter=interpreter, magic=magic.hex(), mask=mask.hex())
                               .replace('enabled', 'enabled' if enabled else 'disabled', 1))


@pytest.fixture(scope='module')
def real_probe(tmp_path_factory):
    return kernel.build_probe(str(tmp_path_factory.mktemp('probe')))


@pytest.fixture
def ran_natively(tmp_path):
    """A stand-in for the probe on a kernel that runs it: it exits as the
    probe does."""
    return executable(tmp_path / 'probe', b'#!/bin/sh\nexit %d\n' % kernel.PROBE_EXIT)


@pytest.fixture
def refused(tmp_path):
    """A stand-in for the probe on a kernel that cannot run it: an ELF
    file for a machine no kernel here runs."""
    return executable(tmp_path / 'probe', elf_header(0xBEEF) + b'\x00' * 44)


@pytest.mark.parametrize('header, taken', [
    pytest.param(elf_header(3), True, id='an i386 executable'),
    pytest.param(elf_header(3)[:16] + struct.pack('<HH', 3, 3), True, id='an i386 shared object'),
    pytest.param(b'\x7fELF\x02\x01\x01' + b'\x00' * 9 + struct.pack('<HH', 2, 62), False, id='an x86-64 executable'),
    pytest.param(elf_header(0xBEEF), False, id='an ELF file for another machine'),
    pytest.param(elf_header(3)[:kernel.PROBE_MARK_OFFSET] + kernel.PROBE_MARK + elf_header(3)[16:], False,
                 id='the marked probe'),
])
def test_the_emulator_entry_takes_i386_programs_but_not_the_probe(header, taken):
    entry = {'offset': 0, 'magic': kernel.ELF_I386_MAGIC, 'mask': kernel.ELF_I386_MASK}
    assert kernel.takes(entry, header) == taken, header.hex()


def test_the_built_probe_is_an_i386_program_with_the_mark(real_probe):
    with open(real_probe, 'rb') as f:
        header = f.read(20)
    print('probe header: %s' % header.hex())
    assert header[4] == 1 and struct.unpack_from('<H', header, 18)[0] == 3, 'ELF32 for i386'
    assert header[kernel.PROBE_MARK_OFFSET:kernel.PROBE_MARK_OFFSET + 1] == kernel.PROBE_MARK
    unmarked = header[:kernel.PROBE_MARK_OFFSET] + b'\x00' + header[16:]
    entry = {'offset': 0, 'magic': kernel.ELF_I386_MAGIC, 'mask': kernel.ELF_I386_MASK}
    assert kernel.takes(entry, unmarked) and not kernel.takes(entry, header)


NO_NAMESPACE_BINFMT = 'the kernel gives a user namespace no binfmt_misc of its own'


# (wine32:i386 installed, the kernel's answer to the probe, what keeps a
# namespace from a binfmt_misc of its own or None, the mode)
@pytest.mark.parametrize('loader, probe, namespace_missing, mode', [
    pytest.param('/usr/lib/wine/wine', 'ran_natively', None, 'native /usr/lib/wine/wine', id='wine32 on a native kernel'),
    pytest.param(None, 'ran_natively', None, 'namespace', id='a native kernel without wine32'),
    pytest.param('/usr/lib/wine/wine', 'refused', None, 'namespace', id='wine32 on a kernel without i386'),
    pytest.param(None, 'refused', None, 'namespace', id='a kernel without i386'),
    pytest.param(None, 'refused', NO_NAMESPACE_BINFMT, 'kernel', id='a kernel without i386 nor a namespace binfmt'),
    pytest.param('/usr/lib/wine/wine', 'refused', NO_NAMESPACE_BINFMT, 'kernel',
                 id='wine32 on a kernel without i386 nor a namespace binfmt'),
])
def test_the_32_bit_wine_follows_what_the_kernel_can_do(binfmt, request, loader, probe, namespace_missing, mode):
    got, lines = kernel.decide(request.getfixturevalue(probe), str(binfmt), namespace_missing, loader)
    print(got, lines)
    assert (got, lines) == (mode, [])
    assert (binfmt / 'register').read_text() == '', 'the decision registers nothing'


def test_a_native_kernel_without_wine32_nor_a_namespace_binfmt_has_none_and_says_what_is_missing(binfmt,
                                                                                              ran_natively):
    with pytest.raises(kernel.NoWine32) as missing:
        kernel.decide(ran_natively, str(binfmt), NO_NAMESPACE_BINFMT, None)
    print(missing.value)
    assert 'wine32:i386 is not installed (%s)' % kernel.INSTALL_WINE32 in str(missing.value)
    assert NO_NAMESPACE_BINFMT in str(missing.value)
    assert (binfmt / 'register').read_text() == ''


@pytest.mark.parametrize('loader, namespace_missing', [('/usr/lib/wine/wine', NO_NAMESPACE_BINFMT), (None, None)],
                         ids=['native', 'namespace'])
def test_an_emulator_entry_left_with_the_kernel_is_told_and_left_as_found(binfmt, ran_natively, loader,
                                                                          namespace_missing):
    add_entry(binfmt, kernel.ENTRY, kernel.ELF_I386_MAGIC, kernel.ELF_I386_MASK)
    mode, lines = kernel.decide(ran_natively, str(binfmt), namespace_missing, loader)
    print(mode, lines)
    assert mode in ('native %s' % loader, 'namespace')
    assert len(lines) == 1 and 'echo -1 | sudo tee %s' % (binfmt / kernel.ENTRY) in lines[0]
    assert (binfmt / kernel.ENTRY).read_text().startswith('enabled'), 'left as found'


@pytest.mark.parametrize('installed, found', [
    (['qemu-i386-static', 'qemu-i386'], 'qemu-i386-static'),  # Debian 12, qemu-user beside qemu-user-static
    (['qemu-i386'], 'qemu-i386'),  # Debian 13's qemu-user
    ([], None),
])
def test_the_releases_qemu_is_found_by_either_name(tmp_path, installed, found):
    for name in installed:
        executable(tmp_path / name, b'')
    names = [str(tmp_path / os.path.basename(name)) for name in kernel.QEMU_NAMES]
    assert kernel.find_qemu(names) == (str(tmp_path / found) if found else None)


def test_the_emulator_registered_with_the_kernel_is_said_with_how_to_remove_it(binfmt):
    qemu, line = kernel.register(str(binfmt), '/bin/true')
    print(qemu, line)
    assert qemu == '/bin/true'
    written = (binfmt / 'register').read_text()
    escaped = lambda data: ''.join('\\x%02x' % b for b in data)  # noqa: E731
    assert written == ':qemu-i386:M::%s:%s:/bin/true:FC' % (escaped(kernel.ELF_I386_MAGIC),
                                                            escaped(kernel.ELF_I386_MASK))
    assert 'registered /bin/true' in line and 'until the next reboot' in line
    assert 'echo -1 | sudo tee %s' % (binfmt / kernel.ENTRY) in line


@pytest.mark.parametrize('state, written', [('disabled', '1'), ('enabled', None)])
def test_an_emulator_entry_already_there_is_used_as_it_is(binfmt, state, written):
    add_entry(binfmt, kernel.ENTRY, kernel.ELF_I386_MAGIC, kernel.ELF_I386_MASK, enabled=state == 'enabled')
    before = (binfmt / kernel.ENTRY).read_text()
    qemu, line = kernel.register(str(binfmt), '/bin/true')
    print(qemu, line)
    assert qemu == '/usr/bin/qemu-i386-static', 'the emulator the entry runs, not ours'
    assert 'until the next reboot' in line
    assert (binfmt / 'register').read_text() == '', 'no second registration'
    assert (binfmt / kernel.ENTRY).read_text() == (written if written else before)


@pytest.mark.parametrize('probe', ['ran_natively', 'refused'])
def test_an_entry_that_takes_the_probe_leaves_the_answer_untold(binfmt, probe, request):
    path = request.getfixturevalue(probe)
    with open(path, 'rb') as f:
        header = f.read(20)
    add_entry(binfmt, 'everything', header[:4], b'\xff' * 4, interpreter='/usr/bin/something')
    with pytest.raises(kernel.KernelError, match='entry everything takes the probe'):
        kernel.decide(path, str(binfmt), NO_NAMESPACE_BINFMT, None)
    assert (binfmt / 'register').read_text() == ''


def test_a_probe_that_runs_but_gives_another_answer_is_not_taken_for_the_kernel(binfmt, tmp_path):
    other = executable(tmp_path / 'probe', b'#!/bin/sh\nexit 7\n')
    with pytest.raises(kernel.KernelError, match='exited with 7'):
        kernel.decide(other, str(binfmt), NO_NAMESPACE_BINFMT, None)


def test_this_machines_answer_comes_from_the_kernel_not_from_an_entry(real_probe):
    """On the machine's real binfmt_misc: no enabled entry takes the marked
    probe (the emulator registered by an earlier run among them), so the
    answer printed is the kernel's own."""
    if not os.path.exists(os.path.join(kernel.BINFMT, 'register')):
        pytest.skip('binfmt_misc is not mounted here')
    registered = kernel.entries(kernel.BINFMT)
    native = kernel.runs_natively(real_probe, kernel.BINFMT)
    print('entries: %s; the kernel runs i386 programs natively: %s' % (sorted(registered), native))
    with open(real_probe, 'rb') as f:
        header = f.read(64)
    assert not [name for name, entry in registered.items() if entry['enabled'] and kernel.takes(entry, header)]


# The i386 program: its ELF header, by which alone the kernel hands a file
# to the emulator registered for i386 programs, then a shell script. The
# stand-in for qemu is a copy of the shell, which runs the file it is
# handed. The script says by which program it runs (the stand-in, not a
# shell that took the file for a script), as whom, in which namespace, with
# which arguments, and when asked starts Wine's loader once more from
# inside, as a Wine process starts another.
STAND_IN_PROGRAM = elf_header(3) + b'''
echo "$(readlink /proc/$$/exe) $(id -u) $(readlink /proc/$$/ns/user) $0 $*" >> "$OUT"
[ "$1" = again ] && exec "$NAMESPACE_LOADER" once-more
exit 7
'''


@pytest.fixture
def namespace_root(tmp_path):
    """An i386 root whose Wine loader is the stand-in program, the stand-in
    for qemu, and the environment env.sh gives the namespace loader."""
    if kernel.namespace_binfmt_missing():
        pytest.skip(kernel.namespace_binfmt_missing())
    root = tmp_path / 'root'
    (root / 'usr' / 'lib' / 'wine').mkdir(parents=True)
    loader = executable(root / 'usr' / 'lib' / 'wine' / 'wine', STAND_IN_PROGRAM)
    stand_in = str(tmp_path / 'qemu')
    shutil.copy(os.path.realpath('/bin/sh'), stand_in)
    env = dict(os.environ, VEXALUNE_WINE32_ROOT=str(root), OUT=str(tmp_path / 'out'),
               VEXALUNE_WINE32_ENTRY=kernel.registration(kernel.NAMESPACE_ENTRY, stand_in),
               NAMESPACE_LOADER=os.path.join(kernel.HERE, 'namespace-loader'))
    return loader, stand_in, env, tmp_path / 'out'


def test_the_namespace_loader_runs_i386_programs_under_its_own_emulator_as_the_user(namespace_root):
    loader, stand_in, env, out = namespace_root
    result = subprocess.run([env['NAMESPACE_LOADER'], 'again', 'Z:\\program.exe'], env=env, stderr=subprocess.PIPE)
    lines = out.read_text().splitlines()
    print('exit status %d; the stand-in said: %r' % (result.returncode, lines))
    assert result.returncode == 7, 'the program\'s exit status, through both namespaces'
    assert [line.split() for line in lines] == [
        [stand_in, str(os.getuid()), ANY, loader, 'again', 'Z:\\program.exe'],
        [stand_in, str(os.getuid()), ANY, loader, 'once-more'],
    ]
    namespace, namespace_again = (line.split()[2] for line in lines)
    assert namespace != os.readlink('/proc/self/ns/user'), 'a namespace of its own'
    assert namespace_again == namespace, 'started from inside, it stays there'
    assert out.stat().st_uid == os.getuid(), 'files made inside are the user\'s'
    assert not os.path.exists(os.path.join(kernel.BINFMT, kernel.NAMESPACE_ENTRY)), 'nothing for the machine'
