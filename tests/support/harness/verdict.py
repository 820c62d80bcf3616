"""The one verdict on a failed run of a Windows program under Wine, and with
it the one rule for running something again: only a run that never reached
the program is run again, and only once. harness.wine_run (CTest's runner
of the test programs) and Session.launch_on_desktop (every end-to-end
start) ask it; nothing else decides, and no failure's text is searched.

  classify(Evidence(program, status, log, report, step)) -> Verdict

The evidence:
  program  the exe: the log's faults are placed against its process
  status   its process (Status): still running, exited with a code, or
           ended by a signal, and why we ended it, if we did (TIMED_OUT,
           WEDGED)
  log      Wine's log of the run, as lines. Under the emulated 32-bit Wine
           it is taken with PLACING_DEBUG, so that each line names its
           process and each process its exe; without that, no fault can be
           placed outside the program
  report   the program's GoogleTest report (read_report), or None for a
           program that writes none (the real program, end to end)
  step     for an end-to-end test, the step that failed: START (the launch,
           up to the program's first window) or the name of a later one;
           None for a test program

The verdicts, by the first rule that holds:
  PASSED_THEN_ENDED  ended by SIGKILL, not ours, after a complete report in
                     which every test passed: Wine's server ends a process
                     that lingers after its exit, which a loaded machine's
                     teardown of Mesa's threads can make happen
  PROGRAM_FAILED     when any of these holds: its report records a failed
                     test; it faulted in its own process, or in one the log
                     does not name; it died by a signal we did not send;
                     qemu reported a signal (its report names no process,
                     so it is never placed outside the program: explorer.exe
                     dies so in passing runs too, but a failure beside it
                     stays the program's); we ended it near the test's
                     bound. Never run again.
  NEVER_REACHED      none of those, and in a test program or at an
                     end-to-end start, Wine's log says that it could not
                     start the desktop for the program (its windows then
                     have no driver), or the emulator faulted in another
                     Wine process, named. Run once more.
  PROGRAM_FAILED     anything else, an end-to-end step after the start
                     among them.
Each verdict's text gives the evidence it rests on, and what the log says
went wrong beside it.

A test that passed only on a second run is noted in its build tree
(record_second_run: one line in SECOND_RUNS, with the first run's
verdict), which scripts/test.sh prints at its end and clears at its start.

  python3 -m harness.verdict LOG PROGRAM EXIT_STATUS [REPORT.xml]
prints the verdict on a kept log (EXIT_STATUS as a shell gives it: 128+N
for signal N).
"""

import collections
import ntpath
import os
import re
import signal
import sys
import xml.etree.ElementTree as ElementTree

PROGRAM_FAILED = 'PROGRAM FAILED'
NEVER_REACHED = 'THE RUN NEVER REACHED THE PROGRAM'
PASSED_THEN_ENDED = 'PASSED, THEN ENDED'
# The end-to-end step from the launch to the program's first window.
START = 'start'
# Why we ended a program ourselves (Status.ended_by).
TIMED_OUT = 'still running near the test\'s bound'
WEDGED = 'another process kept trapping under the emulator'
# What Wine's log needs under the emulator for a fault to be placed.
PLACING_DEBUG = '+pid,trace+loaddll'
# The record of second runs, in each build tree; scripts/test.sh reads it.
SECOND_RUNS = 'second-runs.txt'
# A process that has trapped this often keeps trapping: Wine re-raises in
# it, and whoever waits for it (the program, for services.exe or
# explorer.exe) hangs.
WEDGED_AFTER = 20

LOADED = re.compile(r'^([0-9a-f]{4,}):[0-9a-f]{4,}:trace:loaddll:\S+ Loaded L"(.*?)" at ')
# Every line of Wine's exception handling is about a fault: an unhandled
# exception, the debugger it could not start, qemu's trap number -1
# ("Got unexpected trap"). The process is there with +pid only.
FAULT = re.compile(r'^(?:([0-9a-f]{4,}):)?[0-9a-f]{4,}:err:seh:\S+ (.*)$')
TRAP = 'Got unexpected trap'
QEMU_SIGNAL = re.compile(r'qemu: uncaught target signal.*')
# What Wine logs in a program's process when the desktop's process
# (explorer.exe) it starts for the program's first window could not start:
# user32's own error, and the message of the window it makes instead.
# Seen under heavy load (once with the new process unable to map its
# shared user data, c0000018): a fault of Wine's start of another process.
DESKTOP_START_FAILED = ('err:win:get_desktop_window failed to start explorer',
                        'nodrv_CreateWindow L"The explorer process failed to start."')


class Status(collections.namedtuple('Status', 'code signal ended_by')):
    """The program's process: exit code, or the signal that ended it, or
    neither while it runs; ended_by: why we ended it (TIMED_OUT, WEDGED),
    or None."""

    @classmethod
    def of(cls, returncode, ended_by=None):
        """From a subprocess return code (negative: the signal), or None
        while the process runs."""
        if returncode is None:
            return cls(None, None, None)
        if returncode < 0:
            return cls(None, -returncode, ended_by)
        return cls(returncode, None, ended_by)

    def __str__(self):
        if self.signal is not None:
            said = 'ended by %s' % signal.Signals(self.signal).name
        elif self.code is not None:
            said = 'exit code %d' % self.code
        else:
            said = 'running'
        return said + (' (by us: %s)' % self.ended_by if self.ended_by else '')


class Report(collections.namedtuple('Report', 'complete tests failed')):
    """GoogleTest's report: complete (written once every test has run, with
    its outcome), how many tests ran and how many failed or errored."""

    @property
    def all_passed(self):
        return self.complete and self.tests > 0 and self.failed == 0


def read_report(path):
    """The GoogleTest XML report at path, a Report; incomplete when it is
    missing, cut off, or a listing of the tests (as discovery writes it,
    with no outcome)."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return Report(False, 0, 0)
    counts = [root.get(name) for name in ('tests', 'failures', 'errors')]
    if root.tag != 'testsuites' or None in counts or not all(c.isdigit() for c in counts):
        return Report(False, 0, 0)
    tests, failures, errors = map(int, counts)
    return Report(True, tests, failures + errors)


Evidence = collections.namedtuple('Evidence', 'program status log report step', defaults=(None,))


class Verdict(collections.namedtuple('Verdict', 'kind text')):
    """kind: PROGRAM_FAILED, NEVER_REACHED or PASSED_THEN_ENDED, which is
    all a caller decides on; text: one line for people, with the evidence."""


Faults = collections.namedtuple('Faults', 'own elsewhere unplaced qemu')


def exe_name(path):
    return ntpath.basename(path.replace('/', '\\'))


def process_names(lines):
    """Windows pid -> name of the first .exe loaded in it."""
    names = {}
    for line in lines:
        match = LOADED.match(line)
        if match and match.group(2).lower().endswith('.exe'):
            names.setdefault(match.group(1), ntpath.basename(match.group(2)))
    return names


def read_faults(lines, program):
    """Faults(own, elsewhere, unplaced, qemu): the fault lines of the
    program's own process, [(process, line)] of other named processes, the
    lines of processes the log does not name, and qemu's signal reports."""
    program = exe_name(program).lower()
    names = process_names(lines)
    faults = Faults([], [], [], [])
    for line in lines:
        match = FAULT.match(line.strip())
        if match:
            name = names.get(match.group(1))
            if name is None:
                faults.unplaced.append(line.strip())
            elif name.lower() == program:
                faults.own.append(match.group(2))
            else:
                faults.elsewhere.append((name, match.group(2)))
        match = QEMU_SIGNAL.search(line)
        if match:
            faults.qemu.append(match.group(0))
    return faults


def wedged(lines, program, repeats=WEDGED_AFTER):
    """The name of a process other than the program that has trapped under
    the emulator `repeats` times or more, or None."""
    program = exe_name(program).lower()
    names = process_names(lines)
    counts = collections.Counter()
    for line in lines:
        match = FAULT.match(line.strip())
        if match and match.group(2).startswith(TRAP) and names.get(match.group(1), '').lower() != program:
            counts[names.get(match.group(1), 'process %s' % match.group(1))] += 1
    for name, count in counts.items():
        if count >= repeats:
            return name
    return None


def desktop_start_failure(lines):
    """The first line of a program's Wine log that says Wine could not start
    the desktop's process for it, or None. From then on every window the
    program makes has no driver behind it, whatever the program does
    right."""
    for line in lines:
        if any(sign in line for sign in DESKTOP_START_FAILED):
            return line.strip()
    return None


def program_failure(status, report, faults):
    """What makes the run the program's failure, whatever else the log
    says: [reason], empty when nothing does."""
    reasons = []
    if report is not None and report.failed:
        reasons.append('its report records %d failed test%s of %d'
                       % (report.failed, 's' if report.failed > 1 else '', report.tests))
    if faults.own:
        reasons.append('it faulted in its own process: %s' % faults.own[0])
    if faults.unplaced:
        reasons.append('a fault in a process the log does not name, its own maybe: %s' % faults.unplaced[0])
    if status.signal is not None and status.ended_by is None:
        reasons.append('it died by %s, which we did not send' % signal.Signals(status.signal).name)
    if faults.qemu:
        reasons.append('qemu reported a signal, which no line places in another process: %s' % faults.qemu[0])
    if status.ended_by == TIMED_OUT:
        reasons.append('we ended it, %s' % TIMED_OUT)
    return reasons


def outside(log, faults):
    """What the log says went wrong outside the program: [what]."""
    said = []
    no_desktop = desktop_start_failure(log)
    if no_desktop:
        said.append('Wine could not start the desktop for it: %s' % no_desktop)
    if faults.elsewhere:
        where = ', '.join(sorted({name for name, _ in faults.elsewhere}))
        said.append('the emulator failed in %s: %s' % (where, faults.elsewhere[0][1]))
    return said


def classify(evidence):
    """The Verdict on a failed run (see the module's doc)."""
    status, report = evidence.status, evidence.report
    faults = read_faults(evidence.log, evidence.program)
    step = ' at the step %s' % evidence.step if evidence.step else ''

    def verdict(kind, reason):
        text = '%s: %s (%s)%s: %s' % (kind, exe_name(evidence.program), status, step, reason)
        return Verdict(kind, ' '.join(text.split()))
    if (status.signal == signal.SIGKILL and status.ended_by is None and report is not None
            and report.all_passed):
        return verdict(PASSED_THEN_ENDED, 'ended by SIGKILL after its complete report said that all %d of its '
                       'tests passed; Wine\'s server ends a process that lingers after its exit' % report.tests)
    reasons = program_failure(status, report, faults)
    elsewhere = outside(evidence.log, faults)
    if not reasons and elsewhere and evidence.step in (None, START):
        return verdict(NEVER_REACHED, '%s; and the program showed no failure of its own' % '; '.join(elsewhere))
    if not reasons and evidence.step not in (None, START):
        reasons = ['it failed after its start, where every failure is its own']
    reasons = reasons or ['nothing puts the failure outside the program']
    return verdict(PROGRAM_FAILED, '; '.join(reasons + ['beside it, ' + what for what in elsewhere]))


def record_second_run(build_dir, name, first):
    """Notes in the build tree that the test `name` passed only on a second
    run, after the first run's Verdict."""
    if build_dir is None:
        return
    with open(os.path.join(build_dir, SECOND_RUNS), 'a') as record:
        record.write('%s: %s\n' % (name, first.text))


def main(args):
    if len(args) not in (3, 4) or not args[2].isdigit():
        raise SystemExit(__doc__)
    with open(args[0], errors='replace') as f:
        lines = f.read().splitlines()
    status = int(args[2])
    report = read_report(args[3]) if len(args) == 4 else None
    print(classify(Evidence(args[1], Status.of(128 - status if status > 128 else status), lines, report)).text)


if __name__ == '__main__':
    main(sys.argv[1:])
