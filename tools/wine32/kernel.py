#!/usr/bin/python3
"""Which 32-bit Wine the release tier runs on this machine, from what the
kernel can do, and what that asks of the kernel:

  native     Debian's wine32:i386, installed, on a kernel that runs i386
             programs itself. Nothing is registered or downloaded.
  namespace  Debian's i386 Wine in a root of the user's own (setup.sh)
             under the release's qemu, registered for i386 programs only
             inside a private user namespace that every 32-bit Wine process
             starts in (namespace-loader): the kernel gives each user
             namespace a binfmt_misc of its own (Linux 6.7 and later). No
             root, and nothing registered for the machine, whether or not
             its kernel runs i386 programs itself.
  kernel     the same root, with qemu registered with the kernel for every
             i386 program (binfmt_misc, until the next reboot; root, through
             scripts/as-root): only where the kernel runs no i386 program
             and gives a user namespace no binfmt_misc of its own.
Where the kernel runs i386 programs itself but neither wine32:i386 nor a
binfmt_misc per namespace is there, registering qemu for every i386
program would make every 32-bit program of the machine run emulated until
the next reboot (binfmt_misc's handlers come before the kernel's own ELF
loader), so there is no 32-bit Wine: one line says what is missing.

Whether the kernel runs i386 programs comes from running a tiny i386
program built here (i386-probe.c). An emulator entry registered earlier
would run it and answer for the kernel: byte 15 of the probe's ELF
identification, padding that the kernel's loader ignores, is given a mark,
and the entries for i386 programs match it as zero, so none of them takes
the probe. An entry that still matches it is reported, not worked around.

  kernel.py decide [--binfmt DIR] [--probe-source FILE]
      Prints 'native LOADER', 'namespace' or 'kernel'. Exits 3 with the
      line that says what is missing where there is no 32-bit Wine, 2 when
      it cannot tell.
  kernel.py qemu
      Prints the release's qemu for i386 programs (Debian 12 names it
      qemu-i386-static, Debian 13 qemu-i386); exits 1 when none is there.
  kernel.py entry QEMU
      Prints the binfmt_misc registration of QEMU for i386 programs that
      namespace-loader writes in its namespace.
  kernel.py register QEMU [--binfmt DIR]
      Registers QEMU with the kernel for i386 programs, and says so; prints
      the emulator the kernel's entry runs (an entry already there keeps
      its own). Exits 1 when root is needed and cannot be had
      (scripts/as-root says why).
"""

import argparse
import errno
import os
import platform
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
AS_ROOT = os.path.join(HERE, '..', '..', 'scripts', 'as-root')
BINFMT = '/proc/sys/fs/binfmt_misc'
# Debian's wine32:i386 puts its loader here.
WINE32_LOADER = '/usr/lib/wine/wine'
# The release's static user emulator: Debian 12's qemu-user-static names it
# so; Debian 13's qemu-user ships it as qemu-i386.
QEMU_NAMES = ('/usr/bin/qemu-i386-static', '/usr/bin/qemu-i386')
# The entry registered with the kernel, and the one in a namespace of ours.
ENTRY = 'qemu-i386'
NAMESPACE_ENTRY = 'vexalune-i386'
# i386 ELF executables and shared objects (e_type 2 or 3, e_machine 3).
ELF_I386_MAGIC = b'\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
ELF_I386_MASK = b'\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# F: the kernel opens the interpreter now, so it also works inside the
# guest root; C: credentials from the program, not the interpreter.
ENTRY_FLAGS = 'FC'
PROBE_EXIT = 42
PROBE_MARK_OFFSET = 15
PROBE_MARK = b'V'
# The kernel that gives each user namespace a binfmt_misc of its own.
NAMESPACE_BINFMT_SINCE = '6.7'
INSTALL_WINE32 = 'sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install wine32:i386'


class KernelError(Exception):
    pass


class NoWine32(Exception):
    """No 32-bit Wine can run here; the message says what is missing."""


class RootRefused(Exception):
    """Root was needed and could not be had; scripts/as-root said why."""


def build_probe(directory, source=os.path.join(HERE, 'i386-probe.c')):
    """The probe, compiled by the host's gcc into directory and marked."""
    probe = os.path.join(directory, 'i386-probe')
    subprocess.run(['gcc', '-m32', '-static', '-nostdlib', '-fno-pie', '-no-pie', '-O2', '-o', probe, source],
                   check=True)
    with open(probe, 'r+b') as f:
        f.seek(PROBE_MARK_OFFSET)
        f.write(PROBE_MARK)
    return probe


def is_i386_elf(path):
    try:
        with open(path, 'rb') as f:
            header = f.read(20)
    except OSError:
        return False
    return header[:5] == b'\x7fELF\x01' and header[18:20] == b'\x03\x00'


def native_loader(loader=WINE32_LOADER):
    """Debian's wine32:i386 loader where it is installed (an i386 ELF file
    there), else None."""
    return loader if os.access(loader, os.X_OK) and is_i386_elf(loader) else None


def find_qemu(names=QEMU_NAMES):
    return next((name for name in names if os.access(name, os.X_OK)), None)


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


def namespace_binfmt_missing(binfmt=BINFMT):
    """None where a user namespace of ours may mount a binfmt_misc of its
    own, else what stops it."""
    def runs(command):
        try:
            return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        except OSError:
            return False
    namespace = ['unshare', '--user', '--map-root-user', '--mount']
    if not runs(namespace + ['true']):
        return 'this system lets us create no user namespace'
    if not runs(namespace + ['mount', '-t', 'binfmt_misc', 'binfmt_misc', binfmt]):
        return ('the kernel (Linux %s) gives a user namespace no binfmt_misc of its own (Linux %s and later do)'
                % (platform.release(), NAMESPACE_BINFMT_SINCE))
    return None


def leftover_entry(binfmt):
    """The line about an emulator entry for every i386 program that an
    earlier version of this project left with the kernel, or None."""
    ours = entries(binfmt).get(ENTRY) if os.path.isdir(binfmt) else None
    if ours is None or not ours['enabled']:
        return None
    return ('wine32: note: binfmt_misc entry %s runs every i386 program of the machine under %s; this project no '
            'longer needs it here. To remove it: echo -1 | sudo tee %s'
            % (ENTRY, ours['interpreter'], os.path.join(binfmt, ENTRY)))


def decide(probe, binfmt, namespace_missing, loader):
    """(mode, [lines to tell the user]): mode is 'native LOADER',
    'namespace' or 'kernel' (see the top). probe: the marked i386 probe;
    namespace_missing: namespace_binfmt_missing()'s answer; loader:
    native_loader()'s. Raises NoWine32 where there is none to run."""
    native = None
    if loader is not None:
        native = runs_natively(probe, binfmt)
        if native:
            return 'native %s' % loader, [line for line in [leftover_entry(binfmt)] if line]
    if namespace_missing is None:
        return 'namespace', [line for line in [leftover_entry(binfmt)] if line]
    if native is None:
        native = runs_natively(probe, binfmt)
    if not native:
        return 'kernel', []
    raise NoWine32('wine32: no 32-bit Wine for the release tier here: this kernel runs i386 programs itself but '
                   "Debian's wine32:i386 is not installed (%s), and %s, which the emulated one needs so as not to "
                   'run every i386 program of the machine under qemu' % (INSTALL_WINE32, namespace_missing))


def registration(name, qemu):
    """The binfmt_misc registration of qemu for i386 programs."""
    escape = lambda data: ''.join('\\x%02x' % b for b in data)  # noqa: E731
    return ':%s:M::%s:%s:%s:%s' % (name, escape(ELF_I386_MAGIC), escape(ELF_I386_MASK), qemu, ENTRY_FLAGS)


WHY_ROOT = ("this kernel runs no i386 program itself and gives a user namespace no binfmt_misc of its own, so "
            "qemu is registered with the kernel for all of them")


def as_root(what, command, text=None):
    """Runs a command through scripts/as-root; RootRefused when root could
    not be had (as-root has said why)."""
    result = subprocess.run([AS_ROOT, what, WHY_ROOT] + command, stdout=subprocess.DEVNULL,
                            input=text.encode() if text is not None else None)
    if result.returncode != 0:
        raise RootRefused()


def _write(path, text, what):
    """Writes to a kernel file, as root when we may not."""
    try:
        with open(path, 'w') as f:
            f.write(text)
    except PermissionError:
        as_root(what, ['tee', path], text)


def register(binfmt, qemu):
    """Makes sure qemu runs i386 programs; returns (the emulator that runs
    them, the line that says what was done and how to undo it)."""
    if not os.access(qemu, os.X_OK):
        raise KernelError('%s missing (scripts/deps.sh emulator installs it)' % qemu)
    path = os.path.join(binfmt, ENTRY)
    existing = entries(binfmt).get(ENTRY)
    if existing is None:
        _write(os.path.join(binfmt, 'register'), registration(ENTRY, qemu), 'registering %s' % qemu)
        done = 'registered %s with the kernel for every i386 program' % qemu
    else:
        qemu = existing['interpreter']
        if not existing['enabled']:
            _write(path, '1', 'enabling binfmt_misc entry %s' % ENTRY)
            done = 'enabled binfmt_misc entry %s (%s) again for every i386 program' % (ENTRY, qemu)
        else:
            done = 'i386 programs run under %s (binfmt_misc entry %s, already there)' % (qemu, ENTRY)
    return qemu, ('wine32: %s, until the next reboot; this kernel cannot run them itself. To remove it: echo -1 | '
                  'sudo tee %s' % (done, path))


def mount_binfmt(binfmt):
    if not os.path.exists(os.path.join(binfmt, 'register')):
        as_root('mounting binfmt_misc', ['mount', '-t', 'binfmt_misc', 'binfmt_misc', binfmt])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest='command', required=True)
    deciding = commands.add_parser('decide')
    deciding.add_argument('--binfmt', default=BINFMT)
    deciding.add_argument('--probe-source', default=os.path.join(HERE, 'i386-probe.c'))
    commands.add_parser('qemu')
    entry = commands.add_parser('entry')
    entry.add_argument('qemu')
    registering = commands.add_parser('register')
    registering.add_argument('qemu')
    registering.add_argument('--binfmt', default=BINFMT)
    args = parser.parse_args(argv)
    lines = []
    try:
        if args.command == 'qemu':
            answer = find_qemu()
            if answer is None:
                return 1
        elif args.command == 'entry':
            answer = registration(NAMESPACE_ENTRY, args.qemu)
        elif args.command == 'register':
            mount_binfmt(args.binfmt)
            answer, line = register(args.binfmt, args.qemu)
            lines = [line]
        else:
            with tempfile.TemporaryDirectory(prefix='vexalune-i386-probe-') as directory:
                answer, lines = decide(build_probe(directory, args.probe_source), args.binfmt,
                                       namespace_binfmt_missing(), native_loader())
    except NoWine32 as missing:
        print(missing, file=sys.stderr)
        return 3
    except RootRefused:
        return 1
    except (KernelError, subprocess.CalledProcessError) as error:
        print('wine32: %s' % error, file=sys.stderr)
        return 2
    for line in lines:
        print(line, file=sys.stderr)
    print(answer)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
