"""Runs one Windows test program under Wine, as CTest's emulator for a build
tree, and says why when it fails.

  python3 -m harness.wine_run --env-script SCRIPT --desktop STATE PROGRAM.exe [ARGS...]

The Wine is the one the script describes (scripts/wine-env.sh,
tools/wine32/env.sh), in the build tree the program belongs to; its prefix
is the build's own, or VEXALUNE_WINEPREFIX's. The display is that of the
shared desktop kept in STATE, while its fixture keeps one
(harness.fixture), else none: a test program never shows a window on a
desktop of the user's.

The program's output and Wine's log (its standard error, which Wine's
processes share) are written to files: Wine's helpers that a run starts
(services.exe and its kind, when no session was booted before) inherit the
program's standard streams and may outlive it, and were those CTest's
pipes, CTest would wait for the helpers until its timeout. The output is
relayed as it grows; the log is kept aside, and shown when the program
fails. Exits with the program's exit code. When the program fails, one
paragraph says how: the exit code by name, the tail of Wine's log, and
under the emulated Wine whether the program or the emulator failed
(tools/wine32/triage.py). A program still running when
VEXALUNE_TEST_TIMEOUT (CTest's bound, in seconds) is near is ended, with
what it was doing, before CTest would end it without a word.

Wine's server ends a process with SIGKILL when its Unix side has not gone
a while after the program exited, and under load the teardown after
main (Mesa's threads) can take that long: seen on graphics_wine_d3d, its
tests all passed, natively and under the emulator, beside a second suite.
A program ended by SIGKILL, not by us, whose GoogleTest report (written
once every test has run) says that every test passed, has passed, and
the run says so.

A run that another process spoilt is run once more, and says so: when
Wine could not start the desktop's process (explorer.exe) for the program
(seen under heavy load; no window the program makes after that has a
driver behind it), and under the emulated 32-bit Wine, when the emulator
failed only in another Wine process. Any other failure of the program is
never run again. A process the emulator has wedged (trapping over and
over, which hangs whoever waits for it) ends the run at once.
"""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

import triage
from harness.fixture import FixtureError, display_of
from harness.wine import Wine, build_tree, desktop_start_failure

# How long before CTest's bound the program is ended, to say why in time.
REPORT_SECONDS = 15
LOG_TAIL_LINES = 30
# Exit codes as the Linux side sees them: the low byte of the Windows code.
EXIT_CODES = {
    1: 'a test failed, or the program returned 1',
    3: 'abort(), or the low byte of 0x80000003 STATUS_BREAKPOINT',
    5: 'the low byte of 0xC0000005 STATUS_ACCESS_VIOLATION',
    0x09: 'the low byte of 0xC0000409 STATUS_STACK_BUFFER_OVERRUN',
    0x1D: 'the low byte of 0xC000001D STATUS_ILLEGAL_INSTRUCTION',
    0x35: 'the low byte of 0xC0000135 STATUS_DLL_NOT_FOUND: Wine could not load a DLL the program needs',
    0x42: 'the low byte of 0xC0000142 STATUS_DLL_INIT_FAILED',
    0x94: 'the low byte of 0xC0000094 STATUS_INTEGER_DIVIDE_BY_ZERO',
    0xFD: 'the low byte of 0xC00000FD STATUS_STACK_OVERFLOW',
}
# Wine's log under the emulated Wine names every DLL each process loads
# (triage needs that); its tail leaves them out.
QUIET = ':trace:loaddll:'


def exit_code_name(returncode):
    """What the return code of a Windows program's process under Wine
    means (a negative one: the signal that ended it)."""
    if returncode < 0:
        return 'none: the process was ended by %s' % signal.Signals(-returncode).name
    meaning = EXIT_CODES.get(returncode & 0xFF)
    return '%d (0x%x)%s' % (returncode, returncode, ': ' + meaning if meaning else '')


def shell_status(returncode):
    """The exit status a shell would give: 128 + N for signal N."""
    return 128 - returncode if returncode < 0 else returncode


def tests_passed(report):
    """How many tests ran, when GoogleTest's XML report says that they all
    passed; None when it says otherwise, or is missing or incomplete (a
    listing of the tests, as discovery writes it, tells no outcome)."""
    try:
        root = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    counts = [root.get(name) for name in ('tests', 'failures', 'errors')]
    if root.tag != 'testsuites' or None in counts or not all(c.isdigit() for c in counts):
        return None
    tests, failures, errors = map(int, counts)
    return tests if tests > 0 and failures == 0 and errors == 0 else None


class Relay(threading.Thread):
    """Copies what a file gains to a stream, until the program has ended
    and everything it wrote is copied."""

    def __init__(self, path, stream):
        super().__init__(daemon=True)
        self.path, self.stream = path, stream
        self.done = threading.Event()
        self.start()

    def run(self):
        with open(self.path, 'rb') as f:
            pending = b''
            while True:
                ended = self.done.is_set()
                chunk = f.read()
                if chunk:
                    pending += chunk
                    *lines, pending = pending.split(b'\n')
                    self.write(lines)
                elif ended:
                    self.write([pending] if pending else [])
                    return
                else:
                    time.sleep(0.1)

    def write(self, lines):
        for line in lines:
            # A console program's text mode ends its lines in CR LF.
            self.stream.buffer.write(line.rstrip(b'\r') + b'\n')
        self.stream.flush()

    def finish(self):
        self.done.set()
        self.join()


def log_tail(path, lines=LOG_TAIL_LINES):
    with open(path, 'rb') as f:
        kept = [line for line in f.read().decode('utf-8', 'replace').splitlines() if QUIET not in line]
    return kept[-lines:]


def threads_of(pids):
    """One line per thread of the processes: its state and where it waits
    in the kernel, as /proc shows them."""
    lines = []
    for pid in pids:
        for tid in sorted(os.listdir('/proc/%d/task' % pid) if os.path.isdir('/proc/%d' % pid) else [], key=int):
            try:
                with open('/proc/%d/task/%s/stat' % (pid, tid)) as f:
                    name, state = f.read().split(' (', 1)[1].rsplit(') ', 1)
                with open('/proc/%d/task/%s/wchan' % (pid, tid)) as f:
                    wchan = f.read().strip() or '-'
            except OSError:
                continue
            lines.append('process %d, thread %s (%s): state %s, waiting in %s'
                         % (pid, tid, name, state.split()[0], wchan))
    return lines


class Run:
    def __init__(self, wine, env, args, emulated, deadline):
        self.wine, self.args = wine, args
        self.emulated, self.deadline = emulated, deadline
        self.directory = tempfile.mkdtemp(prefix='vexalune-wine-run-')
        self.out = os.path.join(self.directory, 'out')
        self.log = os.path.join(self.directory, 'log')
        # GoogleTest writes it once every test has run (Wine maps / as Z:).
        self.gtest_report = os.path.join(self.directory, 'report.xml')
        self.env = dict(env, GTEST_OUTPUT='xml:Z:' + self.gtest_report.replace('/', '\\'))
        self.timed_out = False
        self.wedged = None

    def once(self):
        """The program's exit code, its output relayed meanwhile."""
        with open(self.out, 'wb') as out, open(self.log, 'wb') as log:
            program = subprocess.Popen([self.wine.loader] + self.args, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=log)
        relays = [Relay(self.out, sys.stdout)]
        try:
            while True:
                try:
                    return program.wait(timeout=2)
                except subprocess.TimeoutExpired:
                    pass
                if self.emulated:
                    with open(self.log, errors='replace') as f:
                        self.wedged = triage.wedged(f.read().splitlines(), self.args[0])
                    if self.wedged:
                        subprocess.run([self.wine.server, '-k'], env=self.env)
                        return program.wait()
                if self.deadline is not None and time.monotonic() > self.deadline:
                    self.timed_out = True
                    self.say('still running %.0f s after its start, near the test\'s bound: ending it. It was:'
                             % (time.monotonic() - self.started), threads_of([program.pid]))
                    program.kill()
                    return program.wait()
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
            for relay in relays:
                relay.finish()

    def tests_passed_before_kill(self, returncode):
        """How many tests passed, when Wine's server, not we, ended the
        program by SIGKILL after its report said that all of them had."""
        if returncode != -signal.SIGKILL or self.timed_out or self.wedged:
            return None
        return tests_passed(self.gtest_report)

    def say(self, first, more=()):
        sys.stdout.flush()
        sys.stderr.write('wine-run: %s\n' % first)
        for line in more:
            sys.stderr.write('wine-run:   %s\n' % line)
        sys.stderr.flush()

    def report(self, returncode):
        """Says how the run failed; returns triage's verdict under the
        emulated Wine, else None."""
        program = os.path.basename(self.args[0])
        if self.wedged:
            self.say('%s keeps trapping under the emulator; the run was ended' % self.wedged)
        self.say('%s ended, exit code %s%s' % (program, exit_code_name(returncode),
                                               ' (ended by us)' if self.timed_out or self.wedged else ''))
        tail = log_tail(self.log)
        self.say('the last %d lines of Wine\'s log:' % len(tail) if tail else 'Wine\'s log is empty', tail)
        if not self.emulated:
            return None
        with open(self.log, errors='replace') as f:
            verdict, message = triage.triage(f.read().splitlines(), self.args[0], shell_status(returncode))
        self.say(message)
        return verdict

    def run(self):
        """The program's exit status, as a shell gives it."""
        for attempt in (1, 2):
            self.started = time.monotonic()
            if os.path.exists(self.gtest_report):
                os.remove(self.gtest_report)
            returncode = self.once()
            if returncode == 0:
                return 0
            passed = self.tests_passed_before_kill(returncode)
            if passed:
                self.say('%s was ended by SIGKILL after its report said that all %d of its tests passed: '
                         'Wine\'s server ends a process that lingers after its exit; counted as passed'
                         % (os.path.basename(self.args[0]), passed))
                return 0
            verdict = self.report(returncode)
            if attempt == 2 or self.timed_out:
                break
            with open(self.log, errors='replace') as f:
                no_desktop = desktop_start_failure(f.read())
            if no_desktop:
                self.say('running it once more, since Wine could not start the desktop for it: %s' % no_desktop)
            elif verdict == triage.EMULATOR:
                self.say('running it once more, since the emulator failed outside the program')
                # The spoilt session goes whole, a session kept for the run
                # among them: the next run boots a fresh one.
                subprocess.run([self.wine.server, '-k'], env=self.env, stderr=subprocess.DEVNULL)
            else:
                break
        return shell_status(returncode)


def main(argv):
    options = {}
    while argv[:1] in (['--env-script'], ['--desktop']) and len(argv) > 1:
        options[argv[0]], argv = argv[1], argv[2:]
    if len(options) != 2 or not argv:
        raise SystemExit(__doc__)
    script, args = options['--env-script'], argv
    tree = build_tree(args[0])
    if tree is None:
        raise SystemExit('wine-run: %s is in no build tree' % args[0])
    wine = Wine.from_env_script(script, build_dir=tree, prefix=os.environ.get('VEXALUNE_WINEPREFIX') or None)
    wine.ensure_prefix()
    try:
        display = display_of(options['--desktop'])
    except FixtureError:
        display = None
    env = wine.environment(wine.prefix, display)
    emulated = env.get('VEXALUNE_WINE32_MODE') == 'emulated'
    if emulated:
        # Each line names its process, and the log names each process's
        # program, so that triage can place a fault.
        env['WINEDEBUG'] += ',+pid,trace+loaddll'
    bound = os.environ.get('VEXALUNE_TEST_TIMEOUT')
    deadline = time.monotonic() + float(bound) - REPORT_SECONDS if bound else None
    run = Run(wine, env, args, emulated, deadline)
    try:
        return run.run()
    finally:
        for name in (run.out, run.log, run.gtest_report):
            if os.path.exists(name):
                os.remove(name)
        os.rmdir(run.directory)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
