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
paragraph says how: the exit code by name, the tail of Wine's log, and the
verdict of harness.verdict on the exit status, the program's GoogleTest
report and Wine's log. A program still running when VEXALUNE_TEST_TIMEOUT
(CTest's bound, in seconds) is near is ended, with what it was doing,
before CTest would end it without a word. A process the emulator has
wedged (trapping over and over, which hangs whoever waits for it) ends the
run at once.

The verdict alone decides what follows: a program that passed and was
ended afterwards (by Wine's server's SIGKILL) has passed, and the run says
so; a run that never reached the program is run once more, and says so,
under the emulated Wine in a fresh Wine session; any other failure is
never run again. A test that passed only on its second run is noted in the
build tree (harness.verdict.record_second_run) for scripts/test.sh.
"""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

from harness import verdict
from harness.fixture import FixtureError, display_of
from harness.wine import Wine, build_tree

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
# (harness.verdict places faults by them); its tail leaves them out.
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
    """One test program run under Wine, twice at most. second_runs: the
    build tree whose record notes a test that passed only on its second
    run, or None."""

    def __init__(self, wine, env, args, emulated, deadline, second_runs=None):
        self.wine, self.args = wine, args
        self.emulated, self.deadline = emulated, deadline
        self.second_runs = second_runs
        self.directory = tempfile.mkdtemp(prefix='vexalune-wine-run-')
        self.out = os.path.join(self.directory, 'out')
        self.log = os.path.join(self.directory, 'log')
        # GoogleTest writes it once every test has run (Wine maps / as Z:).
        self.gtest_report = os.path.join(self.directory, 'report.xml')
        self.env = dict(env, GTEST_OUTPUT='xml:Z:' + self.gtest_report.replace('/', '\\'))
        self.ended_by = None
        self.wedged = None

    def once(self):
        """The program's return code, its output relayed meanwhile."""
        self.started = time.monotonic()
        self.ended_by = self.wedged = None
        if os.path.exists(self.gtest_report):
            os.remove(self.gtest_report)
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
                    self.wedged = verdict.wedged(self.log_lines(), self.args[0])
                    if self.wedged:
                        self.ended_by = verdict.WEDGED
                        subprocess.run([self.wine.server, '-k'], env=self.env)
                        return program.wait()
                if self.deadline is not None and time.monotonic() > self.deadline:
                    self.ended_by = verdict.TIMED_OUT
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

    def log_lines(self):
        with open(self.log, errors='replace') as f:
            return f.read().splitlines()

    def judge(self, returncode):
        """harness.verdict's Verdict on a run that did not exit with 0."""
        return verdict.classify(verdict.Evidence(self.args[0], verdict.Status.of(returncode, self.ended_by),
                                                 self.log_lines(), verdict.read_report(self.gtest_report)))

    def say(self, first, more=()):
        sys.stdout.flush()
        sys.stderr.write('wine-run: %s\n' % first)
        for line in more:
            sys.stderr.write('wine-run:   %s\n' % line)
        sys.stderr.flush()

    def report(self, returncode):
        """Says how the run failed: the exit code by name, and the tail of
        Wine's log."""
        program = os.path.basename(self.args[0])
        if self.wedged:
            self.say('%s keeps trapping under the emulator; the run was ended' % self.wedged)
        self.say('%s ended, exit code %s%s' % (program, exit_code_name(returncode),
                                               ' (ended by us)' if self.ended_by else ''))
        tail = log_tail(self.log)
        self.say('the last %d lines of Wine\'s log:' % len(tail) if tail else 'Wine\'s log is empty', tail)

    def passed(self, first):
        """0, having said that a second run passed (first: the first run's
        Verdict) and noted it for scripts/test.sh."""
        if first is not None:
            self.say('passed on its second run; the first did not count: %s' % first.text)
            name = ' '.join([os.path.basename(self.args[0])] + self.args[1:])
            verdict.record_second_run(self.second_runs, name, first)
        return 0

    def run(self):
        """The program's exit status, as a shell gives it."""
        first = None
        for attempt in (1, 2):
            returncode = self.once()
            if returncode == 0:
                return self.passed(first)
            judged = self.judge(returncode)
            if judged.kind == verdict.PASSED_THEN_ENDED:
                self.say(judged.text + '; counted as passed')
                return self.passed(first)
            self.report(returncode)
            self.say(judged.text)
            if judged.kind != verdict.NEVER_REACHED or attempt == 2:
                break
            first = judged
            self.say('running it once more')
            if self.emulated:
                # The spoilt session goes whole, a session kept for the run
                # among them: the next run boots a fresh one.
                subprocess.run([self.wine.server, '-k'], env=self.env, stderr=subprocess.DEVNULL)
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
        # So that a fault can be placed outside the program.
        env['WINEDEBUG'] += ',' + verdict.PLACING_DEBUG
    bound = os.environ.get('VEXALUNE_TEST_TIMEOUT')
    deadline = time.monotonic() + float(bound) - REPORT_SECONDS if bound else None
    run = Run(wine, env, args, emulated, deadline, second_runs=tree)
    try:
        return run.run()
    finally:
        for name in (run.out, run.log, run.gtest_report):
            if os.path.exists(name):
                os.remove(name)
        os.rmdir(run.directory)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
