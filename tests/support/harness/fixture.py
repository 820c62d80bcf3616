"""What the Windows test programs of a build tree share, set up once for a
CTest run and taken down after it: CTest's fixtures (FIXTURES_SETUP and
FIXTURES_CLEANUP in tests/CMakeLists.txt), so that one test run alone
(ctest -R NAME) gets them as the whole suite does.

  desktop  a private desktop (Xvfb and openbox): the test programs that
           show windows take it in turn, and show nothing on a desktop of
           the user's
  wine     the build prefix's wineserver, kept for the whole run, with its
           session booted (Wine's services) on that desktop: a test program
           then starts in well under a second instead of three or four, and
           the services, started here with nothing of CTest's on their
           standard streams, never hold a test's output open

Each is kept by a process of its own (the keeper) that sets it up, keeps it
while the run that asked for it lives, and takes it down when told to
(stop), or by itself once that run has gone: a CTest that was interrupted
or killed runs no cleanup, and must still leave no X server, window
manager or wineserver behind. The keeper's state is a directory: its pid,
its log, and what the tests read (the desktop's display, in `display`).

  python3 -m harness.fixture start desktop STATE
  python3 -m harness.fixture start wine STATE --env-script SCRIPT --build-dir DIR --desktop DESKTOP_STATE
  python3 -m harness.fixture stop STATE

start ends once the keeper is ready and exits 0, or prints the keeper's
log and exits 1. The run it belongs to is the caller's parent (CTest), or
--owner PID.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

import psutil

from harness.desktop import Desktop
from harness.waits import DesktopError
from harness.wine import Wine

# The directory harness is in, for the keeper's module path.
_SUPPORT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Booting the emulated Wine's session may take all the bounded attempts of
# Wine.start_session (vexalune_start_session in scripts/wine-core.sh).
READY_SECONDS = 420
STOP_SECONDS = 60
ENDING_SERVER_SECONDS = 10


class FixtureError(Exception):
    pass


def _path(state, name):
    return os.path.join(state, name)


def _read(state, name):
    try:
        with open(_path(state, name)) as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


def _write(state, name, text):
    temporary = _path(state, name + '.new')
    with open(temporary, 'w') as f:
        f.write(text + '\n')
    os.replace(temporary, _path(state, name))


def display_of(state):
    """The display of a desktop kept in state."""
    display = _read(state, 'display')
    if not display:
        raise FixtureError('no desktop is kept in %s' % state)
    return display


# --------------------------------------------------------------------------
# What each fixture sets up and takes down, in the keeper

class DesktopFixture:
    def __init__(self, state, args):
        self.state = state
        self.desktop = None

    def set_up(self):
        self.desktop = Desktop().start()
        _write(self.state, 'display', self.desktop.display)
        return 'desktop %s' % self.desktop.display

    def take_down(self):
        if os.path.exists(_path(self.state, 'display')):
            os.remove(_path(self.state, 'display'))
        if self.desktop is not None:
            self.desktop.stop()


class WineFixture:
    def __init__(self, state, args):
        self.state = state
        self.wine = Wine.from_env_script(args.env_script, build_dir=args.build_dir)
        self.display = display_of(args.desktop)
        self.started = False

    def set_up(self):
        wine = self.wine
        wine.ensure_prefix()
        # The script's functions give Wine's processes their locale.
        env = dict(wine.env, WINEPREFIX=wine.prefix, DISPLAY=self.display)
        # A server already running for the prefix is waited for a little
        # (one that a program started by itself, the test list's say, ends
        # right after its last program); one that stays is a session of
        # someone's own in the build tree, which serves the run as well, as
        # it is, and is left to its owner at the end.
        self.started = subprocess.run([wine.server, '-p'], env=env).returncode == 0
        if not self.started:
            try:
                subprocess.run([wine.server, '-w'], env=env, timeout=ENDING_SERVER_SECONDS)
                self.started = subprocess.run([wine.server, '-p'], env=env).returncode == 0
            except subprocess.TimeoutExpired:
                pass
        if not self.started:
            return 'wineserver of %s already running: used as it is, and kept after the run' % wine.prefix
        booted = wine.start_session(env, _path(self.state, 'session.log'))
        return 'wineserver of %s started, session %s, on %s' % (
            wine.prefix, 'booted' if booted else 'not booted: each program boots its own', self.display)

    def take_down(self):
        if self.started:
            self.wine.end_prefix(self.wine.prefix)


FIXTURES = {'desktop': DesktopFixture, 'wine': WineFixture}


# --------------------------------------------------------------------------
# The keeper

def _alive(process):
    try:
        return process.is_running() and process.status() != psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return False


def _keeper(state):
    """The live keeper of state, or None."""
    pid = _read(state, 'pid')
    try:
        process = psutil.Process(int(pid)) if pid else None
        return process if process is not None and 'keep' in process.cmdline() and state in process.cmdline() else None
    except (psutil.NoSuchProcess, psutil.AccessDenied):
        return None


def keep(kind, state, owner, ready_fd, args):
    """Sets the fixture up, says so on ready_fd, and keeps it until told to
    stop (SIGTERM, SIGINT, SIGHUP) or until the owner process has gone;
    then takes it down."""
    told = []
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, lambda received, _frame: told.append(received))
    try:
        owner_process = psutil.Process(owner)
    except psutil.NoSuchProcess:
        os.write(ready_fd, b'the run that asked for it has already gone\n')
        return 1
    fixture = FIXTURES[kind](state, args)
    try:
        what = fixture.set_up()
        print('%s: %s' % (kind, what), flush=True)
        os.write(ready_fd, b'ready\n')
        os.close(ready_fd)
        while not told and _alive(owner_process):
            time.sleep(0.1)
        if not told:
            print('%s: the run that asked for it (pid %d) has gone; taking it down' % (kind, owner), flush=True)
    finally:
        fixture.take_down()
        print('%s: taken down' % kind, flush=True)
    return 0


def start(kind, state, owner, args):
    os.makedirs(state, exist_ok=True)
    running = _keeper(state)
    if running is not None:
        # CTest runs a setup again for each repetition (--repeat).
        if _read(state, 'owner') == str(owner):
            print('%s: already kept for this run (keeper %d)' % (kind, running.pid))
            return
        raise FixtureError('another run (pid %s) has its %s kept in %s; a build tree runs one ctest at a time'
                           % (_read(state, 'owner'), kind, state))
    read_end, write_end = os.pipe()
    command = [sys.executable] + (['-B'] if sys.dont_write_bytecode else []) + [
        '-m', 'harness.fixture', 'keep', kind, state, '--owner', str(owner), '--ready-fd', str(write_end)]
    path = os.environ.get('PYTHONPATH')
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([_SUPPORT_DIR] + ([path] if path else [])))
    for name in ('env_script', 'build_dir', 'desktop'):
        if getattr(args, name, None):
            command += ['--' + name.replace('_', '-'), getattr(args, name)]
    with open(_path(state, 'log'), 'w') as log:
        keeper = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                  pass_fds=(write_end,), start_new_session=True, env=env)
    os.close(write_end)
    _write(state, 'pid', str(keeper.pid))
    _write(state, 'owner', str(owner))
    answer = b''
    deadline = time.monotonic() + READY_SECONDS
    with os.fdopen(read_end, 'rb') as ready:
        os.set_blocking(ready.fileno(), False)
        while not answer.endswith(b'\n') and time.monotonic() < deadline and keeper.poll() is None:
            chunk = ready.read()
            if chunk:
                answer += chunk
            elif chunk == b'':
                break
            else:
                time.sleep(0.05)
    with open(_path(state, 'log')) as log:
        said = log.read()
    if answer != b'ready\n':
        stop(state)
        raise FixtureError('%s did not come up%s:\n%s' % (
            kind, ': ' + answer.decode(errors='replace').strip() if answer else '', said))
    sys.stdout.write(said)


def stop(state):
    keeper = _keeper(state)
    try:
        if keeper is not None:
            keeper.send_signal(signal.SIGTERM)
            # Done once it has exited: not a child of ours, it may stay a
            # zombie until whoever adopted it reaps it.
            deadline = time.monotonic() + STOP_SECONDS
            while _alive(keeper):
                if time.monotonic() > deadline:
                    keeper.kill()
                    raise FixtureError('the keeper of %s did not stop within %d s' % (state, STOP_SECONDS))
                time.sleep(0.02)
    except psutil.NoSuchProcess:
        pass
    finally:
        if os.path.exists(_path(state, 'pid')):
            os.remove(_path(state, 'pid'))
    log = _read(state, 'log')
    if log:
        print(log)


def main(argv):
    parser = argparse.ArgumentParser(prog='python3 -m harness.fixture', description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest='command', required=True)
    for name in ('start', 'keep'):
        command = commands.add_parser(name)
        command.add_argument('kind', choices=sorted(FIXTURES))
        command.add_argument('state')
        command.add_argument('--owner', type=int, default=os.getppid())
        command.add_argument('--env-script')
        command.add_argument('--build-dir')
        command.add_argument('--desktop', help='the state directory of the desktop to boot the session on')
        if name == 'keep':
            command.add_argument('--ready-fd', type=int, required=True)
    stopping = commands.add_parser('stop')
    stopping.add_argument('state')
    args = parser.parse_args(argv)
    try:
        if args.command == 'keep':
            return keep(args.kind, os.path.abspath(args.state), args.owner, args.ready_fd, args)
        if args.command == 'start':
            start(args.kind, os.path.abspath(args.state), args.owner, args)
        else:
            stop(os.path.abspath(args.state))
    except (FixtureError, DesktopError) as error:
        print('fixture: %s' % error, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
