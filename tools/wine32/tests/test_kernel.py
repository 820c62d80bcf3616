"""How tools/wine32/kernel.py decides whether the kernel runs i386 programs
natively, and what it then does to the kernel: nothing where it can, the
emulator registered (and said) where it cannot.

Both answers are played on a binfmt_misc directory of the test's own, with
stand-in probes: these machines cannot run i386 code, so the real probe can
only give the one answer here (the last test prints it).
"""

import os
import stat
import struct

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


def test_a_kernel_that_runs_the_probe_gets_nothing_registered(binfmt, ran_natively):
    mode, lines = kernel.prepare(ran_natively, str(binfmt), qemu='/bin/true')
    print(mode, lines)
    assert (mode, lines) == ('native', [])
    assert (binfmt / 'register').read_text() == '', 'nothing written to the kernel'


def test_a_kernel_that_runs_the_probe_is_told_of_an_emulator_entry_left_there(binfmt, ran_natively):
    add_entry(binfmt, kernel.ENTRY, kernel.ELF_I386_MAGIC, kernel.ELF_I386_MASK)
    mode, lines = kernel.prepare(ran_natively, str(binfmt), qemu='/bin/true')
    print(mode, lines)
    assert mode == 'native'
    assert len(lines) == 1 and 'echo -1 | sudo tee %s' % (binfmt / kernel.ENTRY) in lines[0]
    assert (binfmt / kernel.ENTRY).read_text().startswith('enabled'), 'left as found'


def test_a_kernel_that_refuses_the_probe_gets_the_emulator_registered_and_said(binfmt, refused):
    mode, lines = kernel.prepare(refused, str(binfmt), qemu='/bin/true')
    print(mode, lines)
    assert mode == 'emulated'
    written = (binfmt / 'register').read_text()
    escaped = lambda data: ''.join('\\x%02x' % b for b in data)  # noqa: E731
    assert written == ':qemu-i386:M::%s:%s:/bin/true:FC' % (escaped(kernel.ELF_I386_MAGIC),
                                                            escaped(kernel.ELF_I386_MASK))
    assert len(lines) == 1
    assert 'registered /bin/true' in lines[0] and 'until the next reboot' in lines[0]
    assert 'echo -1 | sudo tee %s' % (binfmt / kernel.ENTRY) in lines[0]


@pytest.mark.parametrize('state, written', [('disabled', '1'), ('enabled', None)])
def test_an_emulator_entry_already_there_is_used_as_it_is(binfmt, refused, state, written):
    add_entry(binfmt, kernel.ENTRY, kernel.ELF_I386_MAGIC, kernel.ELF_I386_MASK, enabled=state == 'enabled')
    before = (binfmt / kernel.ENTRY).read_text()
    mode, lines = kernel.prepare(refused, str(binfmt), qemu='/bin/true')
    print(mode, lines)
    assert mode == 'emulated' and len(lines) == 1
    assert (binfmt / 'register').read_text() == '', 'no second registration'
    assert (binfmt / kernel.ENTRY).read_text() == (written if written else before)


@pytest.mark.parametrize('probe', ['ran_natively', 'refused'])
def test_an_entry_that_takes_the_probe_leaves_the_answer_untold(binfmt, probe, request):
    path = request.getfixturevalue(probe)
    with open(path, 'rb') as f:
        header = f.read(20)
    add_entry(binfmt, 'everything', header[:4], b'\xff' * 4, interpreter='/usr/bin/something')
    with pytest.raises(kernel.KernelError, match='entry everything takes the probe'):
        kernel.prepare(path, str(binfmt), qemu='/bin/true')
    assert (binfmt / 'register').read_text() == ''


def test_a_probe_that_runs_but_gives_another_answer_is_not_taken_for_the_kernel(binfmt, tmp_path):
    other = executable(tmp_path / 'probe', b'#!/bin/sh\nexit 7\n')
    with pytest.raises(kernel.KernelError, match='exited with 7'):
        kernel.prepare(other, str(binfmt), qemu='/bin/true')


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
