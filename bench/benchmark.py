#!/usr/bin/python3
"""Frame cost and start-up of Vexalune against two floor programs, under Wine,
in one or both of Wine's Direct3D configurations.

  floor A  bench/floor_a.cpp: the program's calls (start-up and per frame),
           the same arguments and order, written plainly in one file
  floor B  bench/floor_b.cpp: per tick only clear, empty scene, present
Both floors carry the program's own window (class, style, menu, icons,
accelerators) and its keyboard and sound device (bench/floor_shell.h), so
that program/floor A is what the program's own code costs. --features
measures what each of those costs, one at a time: floor A with none of
them, and with each alone.

Times move with whatever else the machine does; what a frame asks for does
not. --requests adds, after the timed rounds, one run of each program that
counts per frame the requests of every client to the desktop's X server
(the RECORD extension) and those to Wine's server (its +server trace).

Each program runs the same number of times, alternating (the order rotates
from round to round), each for the same time, each on a private Xvfb display
with a private Wine prefix, on a desktop of its own with a window manager
(tests/support/harness), with the pointer over the client area so the
text is drawn. Per run:

  whole frame cost  the CPU per frame of the exe's process, its wineserver and
                    its X server together: what a frame costs the machine
  CPU per frame     CPU of the Linux process running the exe, all its threads
                    (the scheduler's nanosecond counts per thread, checked
                    against the process's user + system ticks), over a steady window - from --settle
                    seconds after spawning to --seconds after it, moved later
                    (never shortened) when the first frame comes less than a
                    second before its start - divided by the frames
                    presented in that window. Frames are counted
                    from outside: the X DAMAGE extension reports every update
                    of the client area's X window, and every Present puts the
                    whole back buffer there (anything smaller fails the run).
                    Shown split by thread: wined3d's command stream thread,
                    Mesa's llvmpipe rasterisers, the rest. The run's wineserver
                    and X server are measured the same way.
  first frame       from spawning the Wine process until the X server reports
                    the update that first made the client area something
                    other than the window's white background (the tests'
                    first frame too); that frame must show the program's
                    clear colour at a point away from the text. The median and
                    the quickest run
  peak working set  VmHWM of the exe's process at the end of the run
  exe size          bytes of the file

Configurations, each set explicitly for every program of it through Wine's
environment override (it wins over the prefix's registry value and replaces
any WINE_D3D_CONFIG of the caller's):

  off      csmt off (WINE_D3D_CONFIG=csmt=0): Direct3D on the program's own
           thread, as scripts/run.sh, the tests and the soak run it
  default  Wine's default, csmt on (WINE_D3D_CONFIG=csmt=1): wined3d runs
           Direct3D on a command-stream thread of its own, which waits for
           work by spinning, whatever the frame holds

--configurations off,default measures both in one rotation, side by side.
Per configuration a table shows medians over the rounds and the ratios
program/floor A and program/floor B of those medians; then the goals are
checked on the whole frame cost: program/floor A at most 1.05 in each
configuration, and with both measured, the program's cost with csmt off at
most 15 % of its cost with Wine's default. Each run also says how many
cores' worth of CPU other processes used meanwhile: the machine is shared,
and what else runs moves these figures.

  bench/benchmark.py [--configurations off|default|off,default] [--rounds 5]
                     [--seconds 20] [--settle 3] [--starts 5] [--gap 1]
                     [--program EXE] [--floor-a EXE] [--floor-b EXE]
                     [--extra 'NAME=EXE[:notext] [ARG ...]' ...]
                     [--features menu,icons,accelerators,keyboard,sound]
                     [--requests] [--prefix DIR] [--json FILE]

The executables default to those of build/win64 (build them first:
`cmake --build build/win64 --target vexalune floor_a floor_b`).
"""

import argparse
import collections
import json
import os
import re
import shlex
import statistics
import sys
import threading
import time

import psutil
import Xlib.display
import Xlib.protocol.request
from Xlib.ext import record

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'support'))
from facts import CLEAR_COLOR, CLIENT_SIZE  # noqa: E402
from harness.pixels import TextLayout, rect_contains  # noqa: E402
from harness.session import Session, end_sessions_on_termination  # noqa: E402
from harness.waits import DesktopError  # noqa: E402
from harness.wine import Wine  # noqa: E402

BUILD_DIR = os.path.join(SOURCE_DIR, 'build', 'win64')

# Screen coordinates. The programs put their outer corner at (0, 0), so the
# client area starts a few pixels right of and below it (further down with
# the program's menu bar). The pointer is placed before
# the program starts, so the first frame already has the text; the probe lies
# outside the text's box and inside the client area of all three.
POINTER = (150, 150)
PROBE = (560, 420)

# Seconds from the first frame to the earliest start of the steady window.
AFTER_FIRST_FRAME = 1.0

# Wine's Direct3D configurations: option name -> (heading, WINE_D3D_CONFIG).
CONFIGURATIONS = {
    'off': ("csmt off (WINE_D3D_CONFIG=csmt=0, as scripts/run.sh runs it)", 'csmt=0'),
    'default': ("Wine's default, csmt on (WINE_D3D_CONFIG=csmt=1)", 'csmt=1'),
}

# The goals, on the whole frame cost: the program against floor A in the
# same configuration, and the program with csmt off against itself with
# Wine's default.
GOAL_AGAINST_FLOOR_A = 1.05
GOAL_OFF_AGAINST_DEFAULT = 0.15


# --------------------------------------------------------------------------
# What the processes and the machine spent

def cpu_seconds(pid):
    """User + system CPU seconds of a process, all its threads, dead ones
    included; counted in clock ticks, so in 10 ms steps."""
    times = psutil.Process(pid).cpu_times()
    return times.user + times.system


def thread_cpu(pid):
    """{thread id: (name, seconds on a CPU)} from the scheduler's nanosecond
    counts. Finer than cpu_seconds, but a thread that ends takes its time
    along; in a steady window none does (cpu_seconds is kept as a check).
    psutil has the threads but neither their names nor these counts: both
    are read from /proc."""
    result = {}
    for thread in psutil.Process(pid).threads():
        task = '/proc/%d/task/%d/' % (pid, thread.id)
        try:
            with open(task + 'comm') as f:
                name = f.read().rstrip('\n')
            with open(task + 'schedstat') as f:
                nanoseconds = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        result[thread.id] = (name, nanoseconds / 1e9)
    return result


def thread_group(name):
    """Threads by role: wined3d's command stream thread (which runs the
    Direct3D commands when Wine's csmt is on, and waits for more by
    spinning), Mesa's llvmpipe rasterisers, and the rest (the program's own
    thread, which runs Direct3D itself when csmt is off)."""
    if name == 'wined3d_cs':
        return 'wined3d_cs'
    if name.startswith('llvmpipe'):
        return 'llvmpipe'
    return 'main+other'


def cpu_by_group(start, end):
    groups = {'wined3d_cs': 0.0, 'llvmpipe': 0.0, 'main+other': 0.0}
    for tid, (name, seconds) in end.items():
        groups[thread_group(name)] += seconds - start.get(tid, (name, 0.0))[1]
    return groups


def machine_busy_seconds():
    """CPU time the whole machine spent busy (all cores): the part of it not
    spent by the measured processes tells whether something else ran
    during a run."""
    times = psutil.cpu_times()
    return times.user + times.nice + times.system + times.irq + times.softirq + times.steal


def peak_working_set(pid):
    # VmHWM: psutil has no peak of the resident set.
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1]) * 1024
    return None


# --------------------------------------------------------------------------
# One run

def launch_to_first_frame(session, name, args):
    """Spawns the program; returns (when it was spawned, its first frame),
    after making sure that the frame is the program's clear colour at the
    probe, and that the pointer and the probe lie in its client area."""
    session.move_pointer(*POINTER)
    session.launch(args)
    try:
        first = session.wait_first_frame()
    except DesktopError as error:
        raise DesktopError('%s: %s' % (name, error))
    for what, point in (('pointer', POINTER), ('probe', PROBE)):
        if not rect_contains(first.client, *point):
            raise DesktopError('the %s %r is outside the client area %r of %s'
                                       % (what, point, first.client, name))
    shown = first.image.pixel(PROBE[0] - first.client[0], PROBE[1] - first.client[1])
    if shown != CLEAR_COLOR:
        raise DesktopError('%s: the first frame shows %r at the probe, not the clear colour' % (name, shown))
    return session.launched_at, first


def measure_start(name, exe, args, base_prefix, extra_env):
    """A run that ends at the first frame: start-up figures are the noisiest,
    and these runs are cheap."""
    session = Session(exe, wine=Wine.from_env_script(prefix=base_prefix), extra_env=extra_env)
    try:
        session.open()
        _, first = launch_to_first_frame(session, name, args)
        return {'name': name, 'start_only': True, 'first_frame_s': first.seconds}
    finally:
        session.cleanup()


def measure(name, exe, args, seconds, settle, expect_text, base_prefix, extra_env):
    session = Session(exe, wine=Wine.from_env_script(prefix=base_prefix), extra_env=extra_env)
    try:
        session.open()
        spawned, first = launch_to_first_frame(session, name, args)
        first_frame, client = first.seconds, first.client
        counter = session.frames()

        exe_pid = session.program_process().pid
        if exe_pid != session.program.pid:
            raise DesktopError('the exe runs in process %d, not in the one spawned (%d)'
                                       % (exe_pid, session.program.pid))
        server_pid = session.wineserver_pid()
        xvfb_pid = session.desktop.xvfb.process.pid
        pids = {'exe': exe_pid, 'wineserver': server_pid, 'xvfb': xvfb_pid}

        # On a quiet machine the window runs from --settle after the spawn to
        # --seconds after it. A slow start (a loaded machine takes 10 s and
        # more to the first frame) moves it later, but does not shorten it,
        # and it begins a little after the first frame, not in the catch-up
        # of frames that follows it.
        start = max(spawned + settle, spawned + first_frame + AFTER_FIRST_FRAME, time.monotonic())
        time.sleep(max(0.0, start - time.monotonic()))
        start = time.monotonic()
        busy_start = machine_busy_seconds()
        cpu_start = {k: cpu_seconds(p) for k, p in pids.items()}
        threads_start = {k: thread_cpu(p) for k, p in pids.items()}
        time.sleep(max(0.0, start + (seconds - settle) - time.monotonic()))
        end = time.monotonic()
        threads_end = {k: thread_cpu(p) for k, p in pids.items()}
        cpu_end = {k: cpu_seconds(p) for k, p in pids.items()}
        busy_end = machine_busy_seconds()
        peak = peak_working_set(exe_pid)
        if session.program.poll() is not None:
            raise DesktopError('%s ended during the run (exit code %d)' % (name, session.program.returncode))

        window_seconds = end - start
        frames = counter.between(start, end)
        partial = [f for f in frames if (f[1], f[2]) != CLIENT_SIZE]
        if partial:
            raise DesktopError('%s: %d updates of the client area were not whole frames: %r'
                                       % (name, len(partial), partial[:5]))
        frame_count = len(frames)
        if frame_count == 0:
            raise DesktopError('%s presented no frame in the steady window' % name)

        # After the steady window, so that the look costs the run nothing.
        layout = TextLayout(session.screenshot(client), (POINTER[0] - client[0], POINTER[1] - client[1]))
        shows_text = layout.text_in_box_only()
        if shows_text != expect_text:
            raise DesktopError('%s: expected %s, saw %r' % (name, 'the text' if expect_text else 'no text', layout))

        groups = cpu_by_group(threads_start['exe'], threads_end['exe'])
        cpu = {k: sum(cpu_by_group(threads_start[k], threads_end[k]).values()) for k in pids}
        ticks = {k: cpu_end[k] - cpu_start[k] for k in pids}
        if abs(cpu['exe'] - ticks['exe']) > 0.05 + 0.05 * ticks['exe']:
            print('  note: %s used %.2f s of CPU by its threads\' counts, %.2f s by the process\'s ticks'
                  % (name, cpu['exe'], ticks['exe']), flush=True)

        result = {
            'name': name,
            'first_frame_s': first_frame,
            'frames': frame_count,
            'window_s': window_seconds,
            'fps': frame_count / window_seconds,
            'cpu_ms_per_frame': {k: 1000.0 * cpu[k] / frame_count for k in pids},
            'exe_threads_ms_per_frame': {k: 1000.0 * v / frame_count for k, v in groups.items()},
            'cpu_ticks_s': ticks,
            'cpu_share': {k: cpu[k] / window_seconds for k in pids},
            # Cores' worth of CPU that other processes used in the window.
            'others_busy': max(0.0, (busy_end - busy_start) - sum(ticks.values())) / window_seconds,
            'peak_working_set': peak,
            'exe_size': os.path.getsize(exe),
        }
        return result
    finally:
        session.cleanup()


# --------------------------------------------------------------------------
# What a frame asks of the X server and of Wine's server

# X core request names by major opcode, from python-xlib's own definitions.
X_CORE_REQUESTS = {field.value: name for name, kind in vars(Xlib.protocol.request).items()
                   for field in getattr(getattr(kind, '_request', None), 'fields', [])
                   if type(field).__name__ == 'Opcode'}

# A request in Wine's +server trace: "0024: get_message( flags=... )"; its
# reply reads "0024: get_message() = ...".
SERVER_REQUEST = re.compile(rb'^[0-9a-f]+: (\w+)\( ', re.MULTILINE)


class XRequestRecorder:
    """Every request that any client sends the desktop's X server, counted by
    kind through the RECORD extension, which copies them to a connection of
    its own (the copying costs the server: no timed run records)."""

    def __init__(self, display):
        self.control = Xlib.display.Display(display)
        self.data = Xlib.display.Display(display)
        self.extensions = {}
        for name in self.control.list_extensions():
            answer = self.control.query_extension(name)
            if answer is not None:
                self.extensions[answer.major_opcode] = name
        self.context = self.control.record_create_context(0, [record.AllClients], [{
            'core_requests': (1, 127), 'core_replies': (0, 0), 'ext_requests': (128, 255, 0, 255),
            'ext_replies': (0, 0, 0, 0), 'delivered_events': (0, 0), 'device_events': (0, 0), 'errors': (0, 0),
            'client_started': False, 'client_died': False}])
        self.control.sync()
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.thread = threading.Thread(target=self.data.record_enable_context, args=(self.context, self.add),
                                       daemon=True)
        self.thread.start()

    def add(self, reply):
        if reply.category != record.FromClient:
            return
        # In the client's byte order: little-endian, as every client here is.
        data = reply.data
        with self.lock:
            while len(data) >= 4:
                major, minor = data[0], data[1]
                length = 4 * int.from_bytes(data[2:4], 'little')
                if length == 0:  # BIG-REQUESTS: the length follows
                    length = 4 * int.from_bytes(data[4:8], 'little')
                self.counts[self.kind(major, minor)] += 1
                data = data[max(length, 4):]

    def kind(self, major, minor):
        if major < 128:
            return X_CORE_REQUESTS.get(major, 'core %d' % major)
        return '%s %d' % (self.extensions.get(major, 'extension %d' % major), minor)

    def snapshot(self):
        with self.lock:
            return collections.Counter(self.counts)

    def close(self):
        self.control.record_disable_context(self.context)
        self.control.record_free_context(self.context)
        self.control.close()
        self.thread.join(5)


def count_requests(name, exe, args, seconds, settle, base_prefix, extra_env):
    """One more run of a program: the X requests of every client of its
    desktop and the requests to Wine's server that its log's +server trace
    shows (the program's and those of the Wine processes it started), per
    frame presented over a window of seconds - settle. Counts, not times:
    what a frame asks for, which no other load on the machine moves. The
    trace and the recording slow the run; nothing of it is timed."""
    wine = Wine.from_env_script(prefix=base_prefix)
    env = dict(extra_env, WINEDEBUG=wine.env.get('WINEDEBUG', '') + ',+server')
    session = Session(exe, wine=wine, extra_env=env)
    recorder = None
    try:
        session.open()
        spawned, _ = launch_to_first_frame(session, name, args)
        counter = session.frames()
        time.sleep(max(0.0, spawned + settle - time.monotonic()))
        recorder = XRequestRecorder(session.desktop.display)
        time.sleep(AFTER_FIRST_FRAME)
        log_start, x_start = os.path.getsize(session.log_path), recorder.snapshot()
        start = time.monotonic()
        time.sleep(seconds - settle)
        end = time.monotonic()
        log_end, x_end = os.path.getsize(session.log_path), recorder.snapshot()
        frames = len(counter.between(start, end))
        if frames == 0:
            raise DesktopError('%s presented no frame while its requests were counted' % name)
        with open(session.log_path, 'rb') as log:
            log.seek(log_start)
            trace = log.read(log_end - log_start)
        server = collections.Counter(match.decode() for match in SERVER_REQUEST.findall(trace))
        return {'name': name, 'frames': frames,
                'x_per_frame': {k: n / frames for k, n in (x_end - x_start).items()},
                'server_per_frame': {k: n / frames for k, n in server.items()}}
    finally:
        if recorder is not None:
            recorder.close()
        session.cleanup()


def requests_table(counts):
    """Per program, the requests of each kind that some program makes at
    least once in ten frames, under their total."""
    names = [c['name'] for c in counts]
    width = max(10, max(len(n) for n in names) + 2)
    rows = []
    for label, key in (('X requests', 'x_per_frame'), ("Wine's server requests", 'server_per_frame')):
        rows.append((label, [sum(c[key].values()) for c in counts]))
        for kind in sorted({k for c in counts for k, v in c[key].items() if v >= 0.1}):
            rows.append(('  ' + kind, [c[key].get(kind, 0.0) for c in counts]))
    label_width = max(len(label) for label, _ in rows) + 2
    lines = [' ' * label_width + ''.join(n.rjust(width) for n in names)]
    for label, values in rows:
        lines.append(label.ljust(label_width) + ''.join(('%.2f' % v).rjust(width) for v in values))
    return '\n'.join(lines)


# --------------------------------------------------------------------------
# Table

def _first_frame_ms(r):
    return 1000.0 * r['first_frame_s']


def whole_frame_ms(r):
    """CPU per frame of everything that draws it: the exe's process, its
    wineserver and its X server."""
    return sum(r['cpu_ms_per_frame'][k] for k in ('exe', 'wineserver', 'xvfb'))


# (label, value of a run, format, which runs: 'full' the timed runs only,
# 'all' the start-only ones too, 'quickest' the least of all)
ROWS = [
    ('whole frame cost (exe+wineserver+Xvfb) (ms)', whole_frame_ms, '%.2f', 'full'),
    ('CPU per frame, exe process (ms)', lambda r: r['cpu_ms_per_frame']['exe'], '%.2f', 'full'),
    ('  of it wined3d_cs thread (ms)', lambda r: r['exe_threads_ms_per_frame']['wined3d_cs'], '%.2f', 'full'),
    ('  of it llvmpipe threads (ms)', lambda r: r['exe_threads_ms_per_frame']['llvmpipe'], '%.2f', 'full'),
    ('  of it main+other threads (ms)', lambda r: r['exe_threads_ms_per_frame']['main+other'], '%.2f', 'full'),
    ('CPU per frame, wineserver (ms)', lambda r: r['cpu_ms_per_frame']['wineserver'], '%.2f', 'full'),
    ('CPU per frame, Xvfb (ms)', lambda r: r['cpu_ms_per_frame']['xvfb'], '%.2f', 'full'),
    ('frames presented per second', lambda r: r['fps'], '%.1f', 'full'),
    ('start to first frame (ms)', _first_frame_ms, '%.0f', 'all'),
    # Other work on the machine only ever delays a start; the quickest run
    # is the closest to what the start-up itself costs.
    ('start to first frame, quickest run (ms)', _first_frame_ms, '%.0f', 'quickest'),
    ('peak working set (MiB)', lambda r: r['peak_working_set'] / 1048576.0, '%.1f', 'full'),
    ('executable size (bytes)', lambda r: r['exe_size'], '%d', 'full'),
]


def table(results, names):
    """Medians per program and the ratios of the first to each other one."""
    label_width = max(len(row[0]) for row in ROWS)
    heads = names + ['%s/%s' % (names[0], other) for other in names[1:]]
    width = max(10, max(len(h) for h in heads) + 2)
    lines = [' ' * label_width + ''.join(h.rjust(width) for h in heads)]
    for label, key, fmt, runs in ROWS:
        values = []
        for name in names:
            own = [key(r) for r in results if r['name'] == name and (runs != 'full' or not r.get('start_only'))]
            if not own:
                values.append(None)
            else:
                values.append(min(own) if runs == 'quickest' else statistics.median(own))
        cells = [(fmt % v if v is not None else '-').rjust(width) for v in values]
        for v in values[1:]:
            cells.append(('%.3f' % (values[0] / v) if v and values[0] is not None else '-').rjust(width))
        lines.append(label.ljust(label_width) + ''.join(cells))
    return '\n'.join(lines)


def spread(results, names):
    """min-max of the two main measures, per program, so a reader sees how
    far the rounds are apart."""
    lines = []
    for name in names:
        own = [r for r in results if r['name'] == name and not r.get('start_only')]
        whole = [whole_frame_ms(r) for r in own]
        first = [1000.0 * r['first_frame_s'] for r in results if r['name'] == name]
        others = [r['others_busy'] for r in own]
        lines.append('  %-10s whole frame %.2f-%.2f ms (other processes busy %.2f-%.2f cores, %d runs), '
                     'first frame %.0f-%.0f ms (%d starts)'
                     % (name, min(whole), max(whole), min(others), max(others), len(own), min(first), max(first),
                        len(first)))
    return '\n'.join(lines)


def median_whole_frame(results, configuration, name):
    return statistics.median(whole_frame_ms(r) for r in results
                             if r['configuration'] == configuration and r['name'] == name
                             and not r.get('start_only'))


def verdict(ratio, goal, as_percent=False):
    shown = ('%.1f %%' % (100.0 * ratio), '%.0f %%' % (100.0 * goal)) if as_percent else ('%.3f' % ratio, '%.2f' % goal)
    return '%s (goal at most %s: %s)' % (shown + ('met' if ratio <= goal else 'NOT met',))


def goals(results, configurations, names):
    """The goal ratios on the medians of the whole frame cost."""
    lines = ['Goals, on the whole frame cost (exe+wineserver+Xvfb), medians:']
    for configuration in configurations:
        program, floor_a, floor_b = (median_whole_frame(results, configuration, n) for n in names[:3])
        lines.append('  %s: program/floor A %s; program/floor B %.3f'
                     % (configuration, verdict(program / floor_a, GOAL_AGAINST_FLOOR_A), program / floor_b))
    if 'off' in configurations and 'default' in configurations:
        per_program = ['%s %.3f' % (name, median_whole_frame(results, 'off', name)
                                    / median_whole_frame(results, 'default', name)) for name in names]
        program = median_whole_frame(results, 'off', names[0])
        default = median_whole_frame(results, 'default', names[0])
        lines.append('  csmt off / Wine\'s default: program %.2f / %.2f ms = %s; %s'
                     % (program, default, verdict(program / default, GOAL_OFF_AGAINST_DEFAULT, as_percent=True),
                        ', '.join(per_program[1:])))
    else:
        lines.append('  csmt off / Wine\'s default: not measured (--configurations off,default)')
    return '\n'.join(lines)


# Floor A once without any of the program's window and device features, and
# once with each alone (bench/floor_shell.h names them), against that bare
# floor; and the whole window and devices, which floor A has by default.
BARE_FLOOR = 'A none'
WHOLE_FLOOR = 'floor A'

FEATURE_COLUMNS = [
    ('whole frame', whole_frame_ms),
    ('exe', lambda r: r['cpu_ms_per_frame']['exe']),
    ('main+other', lambda r: r['exe_threads_ms_per_frame']['main+other']),
    ('llvmpipe', lambda r: r['exe_threads_ms_per_frame']['llvmpipe']),
    ('wineserver', lambda r: r['cpu_ms_per_frame']['wineserver']),
    ('Xvfb', lambda r: r['cpu_ms_per_frame']['xvfb']),
]


def feature_name(feature):
    return 'A +%s' % feature


def feature_table(results, features):
    """Medians of the whole frame cost and its parts for each feature,
    each one's cost over the bare floor and its ratio to it."""
    rows = [(BARE_FLOOR, BARE_FLOOR)] + [(feature_name(f), '+' + f) for f in features] \
        + [(WHOLE_FLOOR, 'all (floor A)')]
    medians = {name: [statistics.median(key(r) for r in results if r['name'] == name and not r.get('start_only'))
                      for _, key in FEATURE_COLUMNS] for name, _ in rows}
    bare = medians[BARE_FLOOR]
    heads = ['%s (ms)' % FEATURE_COLUMNS[0][0], 'over bare (ms)', 'ratio'] \
        + ['%s (ms)' % label for label, _ in FEATURE_COLUMNS[1:]]
    label_width = max(len(label) for _, label in rows) + 2
    width = max(len(h) for h in heads) + 2
    lines = [' ' * label_width + ''.join(h.rjust(width) for h in heads)]
    for name, label in rows:
        own = medians[name]
        cells = ['%.2f' % own[0], '%+.2f' % (own[0] - bare[0]), '%.3f' % (own[0] / bare[0])] \
            + ['%.2f' % v for v in own[1:]]
        lines.append(label.ljust(label_width) + ''.join(c.rjust(width) for c in cells))
    return '\n'.join(lines)


def parse_configurations(text):
    configurations = [c.strip() for c in text.split(',') if c.strip()]
    unknown = [c for c in configurations if c not in CONFIGURATIONS]
    if unknown or not configurations or len(set(configurations)) != len(configurations):
        raise argparse.ArgumentTypeError('expected off, default or off,default, not %r' % text)
    return configurations


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--configurations', type=parse_configurations, default=['off'], metavar='off,default',
                        help="Wine's Direct3D configurations to measure, in one rotation: off (csmt off, "
                             "as scripts/run.sh runs the program; the default), default (Wine's default, "
                             "csmt on), or both")
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--seconds', type=float, default=20.0, help='length of each run, from spawning the program; the steady window keeps its length '
                             '(--seconds minus --settle) when a slow start delays it')
    parser.add_argument('--settle', type=float, default=3.0, help='start of the steady window, from spawning')
    parser.add_argument('--starts', type=int, default=5,
                        help='extra rounds that end at the first frame, for the start-up figures')
    parser.add_argument('--gap', type=float, default=1.0,
                        help='seconds of rest between runs, so one run\'s teardown does not overlap the next start')
    parser.add_argument('--program', default=os.path.join(BUILD_DIR, 'vexalune.exe'))
    parser.add_argument('--floor-a', default=os.path.join(BUILD_DIR, 'bench', 'floor_a.exe'))
    parser.add_argument('--floor-b', default=os.path.join(BUILD_DIR, 'bench', 'floor_b.exe'))
    parser.add_argument('--extra', action='append', default=[], metavar="'NAME=EXE[:notext] [ARG ...]'",
                        help='another program in the rotation (investigation builds), with its command line; '
                             '":notext" if it draws no text')
    parser.add_argument('--features', type=lambda text: [f for f in text.split(',') if f], default=[],
                        metavar='menu,icons,...',
                        help="also floor A with none of the program's window and device features, and with each "
                             'of these alone (bench/floor_shell.h names them), against floor A with none')
    parser.add_argument('--requests', action='store_true',
                        help='after the timed rounds, one more run of each program that counts what a frame asks '
                             "of the X server and of Wine's server")
    parser.add_argument('--prefix', default=os.path.join(BUILD_DIR, 'wineprefix'),
                        help='the Wine prefix each run copies')
    parser.add_argument('--json', help='also write every run to this file')
    args = parser.parse_args(argv)
    if args.settle >= args.seconds:
        parser.error('--settle must be less than --seconds')
    if args.rounds < 1:
        parser.error('--rounds must be at least 1')

    # (name, exe, whether it draws the text, its command line)
    programs = [('program', args.program, True, []), (WHOLE_FLOOR, args.floor_a, True, []),
                ('floor B', args.floor_b, False, [])]
    for extra in args.extra:
        name, _, command = extra.partition('=')
        words = shlex.split(command)
        if not name or not words:
            parser.error('--extra %r: expected NAME=EXE[:notext] [ARG ...]' % extra)
        path, extra_args = words[0], words[1:]
        text = not path.endswith(':notext')
        programs.append((name, path[:-len(':notext')] if not text else path, text, extra_args))
    features = [(feature_name(f), args.floor_a, True, [f]) for f in args.features]
    if features:
        features.insert(0, (BARE_FLOOR, args.floor_a, True, ['none']))
    for name, path, _, _ in programs + features:
        if not os.path.isfile(path):
            parser.error('%s: no file %s (build it first)' % (name, path))

    # Every (configuration, program) pair is one slot of the rotation, so the
    # configurations meet the same machine, round after round.
    slots = [(c, name, os.path.abspath(path), text, program_args)
             for name, path, text, program_args in programs + features for c in args.configurations]
    prefix = os.path.abspath(args.prefix)
    end_sessions_on_termination()
    names = [p[0] for p in programs]
    print('%d rounds x %d programs x %d configurations (%s) x %.0f s, steady window from %.0f s, '
          'then %d rounds of starts only; load average before: %s'
          % (args.rounds, len(programs + features), len(args.configurations), ', '.join(args.configurations),
             args.seconds,
             args.settle, args.starts, ' '.join('%.2f' % v for v in os.getloadavg())),
          flush=True)
    results = []
    for round_number in range(args.rounds):
        shift = round_number % len(slots)
        for configuration, name, path, text, program_args in slots[shift:] + slots[:shift]:
            time.sleep(args.gap)
            extra_env = {'WINE_D3D_CONFIG': CONFIGURATIONS[configuration][1]}
            result = measure(name, path, program_args, args.seconds, args.settle, text, prefix, extra_env)
            result['round'] = round_number + 1
            result['configuration'] = configuration
            results.append(result)
            threads = result['exe_threads_ms_per_frame']
            print('round %d %-7s %-10s first frame %5.0f ms  window %4.1f s  %5.1f frames/s  whole frame %.2f ms = exe %.2f ms '
                  '(wined3d_cs %.2f, llvmpipe %.2f, main+other %.2f) + wineserver %.2f ms + Xvfb %.2f ms  '
                  'VmHWM %.1f MiB  others busy %.2f cores'
                  % (round_number + 1, configuration, name, 1000 * result['first_frame_s'], result['window_s'],
                     result['fps'],
                     whole_frame_ms(result), result['cpu_ms_per_frame']['exe'], threads['wined3d_cs'],
                     threads['llvmpipe'], threads['main+other'], result['cpu_ms_per_frame']['wineserver'],
                     result['cpu_ms_per_frame']['xvfb'], result['peak_working_set'] / 1048576.0,
                     result['others_busy']), flush=True)

    for round_number in range(args.starts):
        shift = round_number % len(slots)
        for configuration, name, path, _, program_args in slots[shift:] + slots[:shift]:
            time.sleep(args.gap)
            extra_env = {'WINE_D3D_CONFIG': CONFIGURATIONS[configuration][1]}
            result = measure_start(name, path, program_args, prefix, extra_env)
            result['configuration'] = configuration
            results.append(result)
            print('start %d %-7s %-10s first frame %5.0f ms'
                  % (round_number + 1, configuration, name, 1000 * result['first_frame_s']), flush=True)

    counts = []
    if args.requests:
        for configuration, name, path, _, program_args in slots:
            time.sleep(args.gap)
            extra_env = {'WINE_D3D_CONFIG': CONFIGURATIONS[configuration][1]}
            count = count_requests(name, path, program_args, args.seconds, args.settle, prefix, extra_env)
            count['configuration'] = configuration
            counts.append(count)
            print('requests %-7s %-10s %d frames' % (configuration, name, count['frames']), flush=True)

    if args.json:
        with open(args.json, 'w') as f:
            json.dump(results + counts, f, indent=1)
    for configuration in args.configurations:
        own = [r for r in results if r['configuration'] == configuration]
        print()
        print('%s' % CONFIGURATIONS[configuration][0])
        print('Medians over %d rounds (%.0f s runs, steady window %.0f-%.0f s; start-up over these and %d more '
              'starts):' % (args.rounds, args.seconds, args.settle, args.seconds, args.starts))
        print(table(own, names))
        if features:
            print("Floor A's window and devices, one feature at a time, against floor A with none (medians):")
            print(feature_table(own, args.features))
        print('Spread over rounds:')
        print(spread(own, names + [f[0] for f in features]))
        if counts:
            print("Requests per frame presented, to the X server (every client) and to Wine's server (one run each):")
            print(requests_table([c for c in counts if c['configuration'] == configuration]))
    print()
    print(goals(results, args.configurations, names))
    print('Frames: counted as presented (X DAMAGE updates of the client area).')
    print('Load average after: %s' % ' '.join('%.2f' % v for v in os.getloadavg()))
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv[1:]))
    except DesktopError as error:
        print('benchmark: %s' % error, file=sys.stderr)
        sys.exit(1)
