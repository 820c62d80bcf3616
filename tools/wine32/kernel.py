#!/usr/bin/python3
"""Whether this machine's kernel runs i386 programs natively and, only where
it cannot, the kernel told to run them under qemu-i386-static.

An ordinary x86-64 PC runs i386 programs natively. Registering an emulator
there for every i386 ELF file (binfmt_misc, whose handlers the kernel tries
before its own ELF loader) would make every 32-bit program of the machine
run emulated until the next reboot: so there nothing is registered. The
machines this project was first made on cannot execute i386 code at all
("Exec format error"); there the emulator is the only way, and it is
registered, said in one line with the command that removes it.

The answer comes from running a tiny i386 program built here
(i386-probe.c). An emulator entry registered earlier would run it and
answer for the kernel: byte 15 of the probe's ELF identification, padding
that the kernel's loader ignores, is given a mark, and the entries for
i386 programs match it as zero, so none of them takes the probe. An entry
that still matches it is reported, not worked around.

  kernel.py [--binfmt DIR] [--qemu PATH] [--probe-source FILE]
      Prints 'native' or 'emulated'. Exits 2 when it cannot tell.
"""

import argparse
import errno
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BINFMT = '/proc/sys/fs/binfmt_misc'
QEMU = '/usr/bin/qemu-i386-static'
ENTRY = 'qemu-i386'
# i386 ELF executables and shared objects (e_type 2 or 3, e_machine 3).
ELF_I386_MAGIC = b'\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
ELF_I386_MASK = b'\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# F: the kernel opens the interpreter now, so it also works inside the
# guest root; C: credentials from the program, not the interpreter.
ENTRY_FLAGS = 'FC'
PROBE_EXIT = 42
PROBE_MARK_OFFSET = 15
PROBE_MARK = b'V'


class KernelError(Exception):
    pass


def build_probe(directory, source=os.path.join(HERE, 'i386-probe.c')):
    """The probe, compiled by the host's gcc into directory and marked."""
    probe = os.path.join(directory, 'i386-probe')
    subprocess.run(['gcc', '-m32', '-static', '-nostdlib', '-fno-pie', '-no-pie', '-O2', '-o', probe, source],
                   check=True)
    with open(probe, 'r+b') as f:
        f.seek(PROBE_MARK_OFFSET)
        f.write(PROBE_MARK)
    return probe


def entries(binfmt):
    """{name: {'enabled', 'interpreter', 'offset', 'magic', 'mask'}}
    of the magic-number entries registered in binfmt (a mounted
    binfmt_misc, or a directory laid out like one)."""
    found = {}
    for name in sorted(os.listdir(binfmt)):
        if name in ('register', 'status'):
            continue
        with open(os.path.join(binfmt, name)) as f:
            lines = f.read().splitlines()
        fields = dict(line.split(' ', 1) if ' ' in line else (line, '') for line in lines[1:])
        if 'magic' not in fields:
            continue  # an entry by file name extension never takes the probe
        magic = bytes.fromhex(fields['magic'])
        found[name] = {'enabled': lines[0] == 'enabled', 'interpreter': fields.get('interpreter', ''),
                       'offset': int(fields.get('offset', '0')), 'magic': magic,
                       'mask': bytes.fromhex(fields['mask']) if 'mask' in fields else b'\xff' * len(magic)}
    return found


def takes(entry, header):
    """Whether an entry takes a file that starts with header."""
    window = header[entry['offset']:entry['offset'] + len(entry['magic'])]
    if len(window) < len(entry['magic']):
        return False
    return all(h & m == g & m for h, g, m in zip(window, entry['magic'], entry['mask']))


def runs_natively(probe, binfmt):
    """True when the kernel itself ran the probe; False when it refused it
    as a format it cannot execute. Raises KernelError when an enabled
    entry would run it instead, or when it ran but did not answer."""
    with open(probe, 'rb') as f:
        header = f.read(64)
    in_the_way = [name for name, entry in entries(binfmt).items() if entry['enabled'] and takes(entry, header)]
    if in_the_way:
        raise KernelError('cannot tell whether the kernel runs i386 programs: binfmt_misc entry %s takes the probe '
                          '(disable it with: echo 0 | sudo tee %s/%s)' % (in_the_way[0], binfmt, in_the_way[0]))
    try:
        result = subprocess.run([probe], timeout=30)
    except OSError as error:
        if error.errno == errno.ENOEXEC:
            return False
        raise
    if result.returncode != PROBE_EXIT:
        raise KernelError('the i386 probe ran but exited with %d, not %d' % (result.returncode, PROBE_EXIT))
    return True


def _write(path, text):
    """Writes to a kernel file, through sudo when we may not."""
    try:
        with open(path, 'w') as f:
            f.write(text)
    except PermissionError:
        subprocess.run(['sudo', 'tee', path], input=text.encode(), stdout=subprocess.DEVNULL, check=True)


def register(binfmt, qemu):
    """Makes sure qemu runs i386 programs; returns the line that says what
    was done and how to undo it."""
    if not os.access(qemu, os.X_OK):
        raise KernelError('%s missing (scripts/deps.sh installs qemu-user-static)' % qemu)
    path = os.path.join(binfmt, ENTRY)
    existing = entries(binfmt).get(ENTRY)
    if existing is None:
        escape = lambda data: ''.join('\\x%02x' % b for b in data)  # noqa: E731
        _write(os.path.join(binfmt, 'register'), ':%s:M::%s:%s:%s:%s' % (
            ENTRY, escape(ELF_I386_MAGIC), escape(ELF_I386_MASK), qemu, ENTRY_FLAGS))
        done = 'registered %s with the kernel for every i386 program' % qemu
    elif not existing['enabled']:
        _write(path, '1')
        done = 'enabled binfmt_misc entry %s (%s) again for every i386 program' % (ENTRY, existing['interpreter'])
    else:
        done = 'i386 programs run under %s (binfmt_misc entry %s, already there)' % (existing['interpreter'], ENTRY)
    return ('wine32: %s, until the next reboot; this kernel cannot run them itself. To remove it: echo -1 | sudo tee %s'
            % (done, path))


def mount_binfmt(binfmt):
    if os.path.exists(os.path.join(binfmt, 'register')):
        return
    command = ['mount', '-t', 'binfmt_misc', 'binfmt_misc', binfmt]
    subprocess.run(command if os.geteuid() == 0 else ['sudo'] + command, check=True)


def prepare(probe, binfmt=BINFMT, qemu=QEMU):
    """('native' or 'emulated', [lines to tell the user]): the kernel's
    answer and, where it cannot run i386 programs, the emulator registered."""
    if runs_natively(probe, binfmt):
        ours = entries(binfmt).get(ENTRY)
        if ours is not None and ours['enabled']:
            return 'native', ['wine32: note: binfmt_misc entry %s runs i386 programs under %s although this kernel '
                              'runs them itself; to remove it: echo -1 | sudo tee %s'
                              % (ENTRY, ours['interpreter'], os.path.join(binfmt, ENTRY))]
        return 'native', []
    return 'emulated', [register(binfmt, qemu)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--binfmt', default=BINFMT)
    parser.add_argument('--qemu', default=QEMU)
    parser.add_argument('--probe-source', default=os.path.join(HERE, 'i386-probe.c'))
    args = parser.parse_args(argv)
    try:
        mount_binfmt(args.binfmt)
        with tempfile.TemporaryDirectory(prefix='vexalune-i386-probe-') as directory:
            mode, lines = prepare(build_probe(directory, args.probe_source), args.binfmt, args.qemu)
    except (KernelError, subprocess.CalledProcessError) as error:
        print('wine32: %s' % error, file=sys.stderr)
        return 2
    for line in lines:
        print(line, file=sys.stderr)
    print(mode)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
