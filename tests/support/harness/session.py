"""One Windows program under Wine on a private desktop, looked at from
outside as a user sees it: windows, frames, geometry, keys, pointer,
pixels, processes, exit. Everything a session starts ends with its
cleanup, also after a failure.

Every wait ends as soon as what it waits for is there, and fails as soon as
the program has ended; a check of what the program draws is given a number
of frames, not of seconds (harness.waits).

In code (tests/e2e/conftest.py shows the usual use):
  with Session(exe) as s:                 # or Session(exe, desktop=d, wine=w)
      s.wine_command(['reg', 'add', ...])  # optional, before launch
      s.launch()                          # or s.launch_on_desktop(s.wait_first_frame)
      s.verdict(step)                     # harness.verdict's, on a failure at step
      first = s.wait_first_frame()        # .window, .client (screen x, y, w, h),
                                          # .image, .seconds after the launch
      s.move_pointer(x, y); s.key('alt+F4', window=first.window)
      s.within_frames(check, 'what')      # check() true within a few frames
      image = s.screenshot(first.client)  # harness.pixels.Image
      s.watcher.maps()                    # every window ever mapped
      s.program_process()                 # ProgramProcess(pid, module_path, machine)
      code = s.wait_exit(timeout)
"""

import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import warnings

import psutil

from facts import MAIN_TITLE
from harness import verdict
from harness.desktop import Desktop, stop_all_desktops
from harness.processes import spawn
from harness.waits import BOOT_SECONDS, SETTLE_FRAMES, STALL_SECONDS, START_SECONDS, DesktopError, poll
from harness.wine import WINE_ENV_SCRIPT, Wine, build_tree, copy_prefix, find_program_processes, prefix_processes
from harness.xclient import FrameCounter, OtherWindow, WindowWatcher

ABOUT_TITLE = 'バージョン情報'
# Where the About box's OK button has its centre in the box's client area, as
# a fraction of it: the dialog template is 230 x 75 dialog units and the
# button spans x 195..225, y 6..17. Wine maps exactly the client area to the
# X window.
ABOUT_OK_CENTRE = (210 / 230, 11.5 / 75)

# How long a window shown again after a restore has to become active
# before it is clicked once more, and after that click. Measured on an
# idle machine: Wine 8 is active 0.05 s after the click; Wine 10 is shown
# as soon, but still not active 12 s later, and active 0.05 s after a
# second click.
RESTORE_FOCUS_SECONDS = (2, 10)

_live_sessions = set()


def end_sessions_on_termination():
    """On SIGTERM or SIGINT, cleans up every open session and exits, instead
    of letting the test runner record an error and carry on with the next
    test."""
    def terminate(signum, _frame):
        for session in list(_live_sessions):
            try:
                session.cleanup()
            except Exception as error:  # keep going: the rest still has to go
                sys.stderr.write('cleanup after signal %d: %s\n' % (signum, error))
        stop_all_desktops()
        sys.stderr.write('ended by signal %d\n' % signum)
        sys.stderr.flush()
        os._exit(128 + signum)
    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGINT, terminate)


FirstFrame = collections.namedtuple('FirstFrame', 'window client image seconds')


class Session:
    """One program under Wine with a prefix of its own on a desktop.

    with Session(exe) as s:             # a desktop of its own, 64-bit Wine
        s.launch()
        window = s.wait_first_frame().window
        ...
    desktop: a started Desktop to share (not stopped by the session), or
    None for one of its own (desktop_options go to it); wine: a Wine, by
    default the one of scripts/wine-env.sh for the exe's build tree;
    extra_env: more variables for Wine's processes (WINEDEBUG=+dinput, ...).
    """

    def __init__(self, exe, desktop=None, wine=None, extra_env=None, cwd=None, **desktop_options):
        self.exe = os.path.abspath(exe)
        self.desktop = desktop
        self._own_desktop = desktop is None
        self.desktop_options = desktop_options
        self.wine = wine
        self.extra_env = dict(extra_env or {})
        self.cwd = cwd or os.path.dirname(self.exe)
        # What open() and launch() make, and cleanup() ends.
        self.x = self.watcher = self.workdir = self.prefix = self.env = None
        self.program = self.exit_code = self.log_path = self.session_log = self.launched_at = None
        self._frames = self._frame_size = None
        self._launch_offset = 0
        self._others = []
        # [(test, first launch's Verdict)] of starts that took a second
        # launch, noted at the end in the build tree named here.
        self._second_launches = []
        self.second_runs = build_tree(self.exe)

    # -- setting up

    def open(self):
        """Desktop, prefix and window watcher; the program is not started
        yet, so the prefix can still be changed (wine_command)."""
        _live_sessions.add(self)
        try:
            if self.desktop is None:
                self.desktop = Desktop(**self.desktop_options).start()
            self.x = self.desktop.x
            if self.wine is None:
                self.wine = Wine.from_env_script(WINE_ENV_SCRIPT,
                                                 build_dir=build_tree(self.exe) or os.path.dirname(self.exe))
            self.wine.ensure_prefix()
            self.workdir = self._make_workdir()
            self.prefix = os.path.join(self.workdir, 'prefix')
            copy_prefix(self.wine.prefix, self.prefix)
            self.env = self.wine.environment(self.prefix, self.desktop.display, self.extra_env)
            if self.wine.emulated:
                # So that a fault can be placed outside the program.
                self.env['WINEDEBUG'] += ',' + verdict.PLACING_DEBUG
            self.watcher = WindowWatcher(self.desktop)
            self._boot_under_emulator()
        except BaseException:
            self.cleanup()
            raise
        return self

    def _boot_under_emulator(self):
        """Under the emulator a session's boot now and then stops for good:
        booted here, bounded and made again if need be, and said, it is
        never the program's start that stops."""
        if not self.wine.emulated:
            return
        self.session_log = os.path.join(self.workdir, 'session.log')
        # The server outlives a test that was killed, by a minute.
        self.wine.start_session(self.env, self.session_log, attempts=2, seconds=BOOT_SECONDS, keep=60)

    def _make_workdir(self):
        # Next to the shared prefix, so that the hard links work. Sessions
        # killed outright leave their directory; the next one removes it.
        parent = os.path.join(os.path.dirname(self.wine.prefix), 'e2e-sessions')
        os.makedirs(parent, exist_ok=True)
        for entry in os.listdir(parent):
            owner = entry.split('-')[0]
            if owner.isdigit() and not psutil.pid_exists(int(owner)):
                stale = os.path.join(parent, entry)
                if not prefix_processes(os.path.join(stale, 'prefix')):
                    shutil.rmtree(stale, ignore_errors=True)
        path = os.path.join(parent, '%d-%08x' % (os.getpid(), random.getrandbits(32)))
        os.makedirs(path)
        return path

    def wine_command(self, args, timeout=60):
        """Runs a Wine command (reg, ...) in the session's prefix and waits
        until its wineserver has written the registry and gone."""
        result = subprocess.run([self.wine.loader] + list(args), env=self.env, timeout=timeout,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        subprocess.run([self.wine.server, '-w'], env=self.env, timeout=timeout, check=True)
        if result.returncode != 0:
            raise DesktopError('%s failed (%d): %s' % (' '.join(args), result.returncode, result.stdout[-2000:]))
        return result

    def launch(self, args=()):
        self.log_path = os.path.join(self.workdir, 'program.log')
        self.exit_code = None
        with open(self.log_path, 'ab') as log:
            # The log holds every launch of the session; this one's starts here.
            self._launch_offset = log.tell()
            self.launched_at = time.monotonic()
            self.program = spawn([self.wine.loader, self.exe] + list(args), env=self.env,
                                 stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=self.cwd)
        return self.program

    def launch_on_desktop(self, started, args=()):
        """Launches the program and returns started(): what the test waits
        for after a launch. A start that failed is put to harness.verdict,
        and says its verdict on our stderr; one that never reached the
        program (Wine could not start the desktop for it, or the emulator
        failed in another Wine process) is ended and launched once more,
        with a warning that gives its verdict, under the emulator in a fresh
        Wine session; a start that passed so is noted for scripts/test.sh
        when the session ends with its test passed. A start that passed
        reached the program, whatever else the log says: under the emulator
        explorer.exe faults in most runs, passing ones too."""
        first = None
        for attempt in (1, 2):
            self.launch(args)
            try:
                result = started()
            except DesktopError as failure:
                judged = self.verdict(verdict.START)
                sys.stderr.write('the start failed: %s\n' % judged.text)
                if judged.kind == verdict.NEVER_REACHED and attempt == 1:
                    first = judged
                    self._launch_again(judged)
                    continue
                raise failure
            if first is not None:
                test = os.environ.get('PYTEST_CURRENT_TEST', self.exe).rsplit(' (', 1)[0]
                self._second_launches.append((test, first))
            return result

    def _launch_again(self, first):
        """Ends a launch that never reached the program (first: its
        Verdict), and says so."""
        self.end_program()
        warnings.warn('launched the program once more after: %s' % first.text)
        if self.wine.emulated:
            self.wine.end_prefix(self.prefix)
            self._boot_under_emulator()

    def verdict(self, step):
        """harness.verdict's Verdict on the last launch, failed at step
        (harness.verdict.START, or the name of a later one)."""
        lines = self.launch_log().splitlines()
        return verdict.classify(verdict.Evidence(self.exe, verdict.Status.of(self.program.poll()), lines, None, step))

    def __enter__(self):
        return self.open()

    def __exit__(self, kind, value, traceback):
        self.cleanup(failed=kind is not None)
        return False

    # -- looking

    def windows(self, name=None):
        """Viewable named application top-level windows [(window, name, geometry)]."""
        return [w for w in self.x.top_level_windows() if name is None or w[1] == name]

    def popups(self):
        """Viewable popup windows (menus) as [(window, geometry)]: override-
        redirect top-levels larger than Wine's 1x1 helpers."""
        result = []
        for window, _, geometry in self.x.top_level_windows(named_only=False):
            attributes = self.x.attributes(window)
            if attributes is not None and attributes.override_redirect and geometry[2] > 1 and geometry[3] > 1:
                result.append((window, geometry))
        return result

    def until(self, condition, timeout, what, interval=0.05):
        """poll(), failing at once when the program has ended."""
        def checked():
            self.check_running()
            return condition()
        return poll(checked, timeout, interval, what=what)

    def wait_popup(self, timeout=10):
        return self.until(self.popups, timeout, 'a popup window')

    def wait_window(self, name=MAIN_TITLE, timeout=30):
        """The one visible top-level window titled name."""
        def found():
            windows = self.windows(name)
            return windows[0][0] if len(windows) == 1 else None
        return self.until(found, timeout, 'a visible window titled %r' % name)

    def wait_no_window(self, name, timeout=10):
        self.until(lambda: not self.windows(name), timeout, 'no visible window titled %r' % name)

    def check_running(self):
        if self.program is not None and self.program.poll() is not None:
            raise DesktopError('the program ended with exit code %d; it said:\n%s'
                               % (self.program.returncode, self.program_log(1500)))

    def client_area(self, window, timeout=30):
        """Screen (x, y, width, height) of the client area: the child X window
        Direct3D draws into, which exists once the device does."""
        def child():
            found = self.client_window(window)
            return self.x.geometry(found) if found is not None else None
        return self.until(child, timeout, 'the client area of window 0x%x' % window)

    def client_window(self, window):
        """The X window of the client area (Direct3D's), or None."""
        viewable = [c for c in self.x.children(window) if self.x.is_viewable(c)]
        return viewable[0] if len(viewable) == 1 else None

    def geometry(self, window):
        return self.x.geometry(window)

    def frame_geometry(self, window):
        """Screen rectangle of the window with what the window manager draws
        around it (caption, borders)."""
        return self.x.geometry(self.x.frame_of(window))

    def input_state(self, x, y):
        """What decides where a press at (x, y) goes, for a failure to show:
        the grabs some client holds, the window there, the active one, and
        whether the window manager still runs."""
        held = self.x.grabs_held()
        under = self.x.window_at(x, y)
        named = self.x.name(self.x.client_of(under)) if under else None
        manager = self.desktop.window_manager
        if manager is None:
            managing = 'no window manager'
        elif manager.process.poll() is None:
            managing = 'the window manager running, %s' % self.window_manager_delay()
        else:
            managing = 'the window manager ended (exit code %d)' % manager.process.returncode
        return ('grabbed by a client: %s; at %r: %s; active: %s; %s'
                % (', '.join('%s (%s)' % h for h in held) or 'nothing', (x, y),
                   '0x%x %r' % (under, named) if under else 'the root', self._hex(self.x.active_window()),
                   managing))

    def window_manager_delay(self, timeout=30):
        """How long the window manager takes to frame a new window now: a
        window manager that has fallen behind handles a press that late."""
        started = time.monotonic()
        other = OtherWindow(self.desktop.display, 'window manager delay', (0, 0), size=(1, 1))
        try:
            poll(lambda: self.x.frame_of(other.window) != other.window, timeout, 0.01, what='')
            return 'framing a new window in %.2f s' % (time.monotonic() - started)
        except DesktopError:
            return 'not framing a new window within %d s' % timeout
        finally:
            other.close()

    @staticmethod
    def _hex(window):
        return '0x%x' % window if window else repr(window)

    def screenshot(self, rect=None):
        return self.desktop.screenshot(rect)

    def sync_watcher(self):
        """The watcher's record, once it holds every window event the X
        server made before this call."""
        self.watcher.sync(self.x)
        return self.watcher.events

    def count_frames(self, window):
        """A FrameCounter on the client area's X window of window; stop() it."""
        child = self.client_window(window)
        if child is None:
            raise DesktopError('window 0x%x has no client area window' % window)
        return FrameCounter(self.desktop, child)

    # -- frames

    def wait_first_frame(self, name=MAIN_TITLE, timeout=START_SECONDS):
        """FirstFrame(window, client, image, seconds) once Direct3D has drawn
        into the client area of the window titled name: the first picture of
        the client area that is no longer all white, the class brush it shows
        until then, whatever that frame holds. seconds: from the launch to
        the update that brought it (the X server's DAMAGE report), or to the
        picture itself when that came first. From then on the session counts
        the window's frames (frames()). Fails at once when the program ends;
        timeout counts from the launch."""
        deadline = self.launched_at + timeout
        window = self.wait_window(name, max(0.0, deadline - time.monotonic()))
        client = self.client_area(window, max(0.0, deadline - time.monotonic()))
        self._stop_frame_counter()
        self._frames = self.count_frames(window)
        # A frame is an update of the whole client area; Wine's own drawing
        # (the window's background) makes smaller ones.
        self._frame_size = tuple(client[2:])
        seen = 0
        while True:
            updates = self._frames.snapshot()
            looked_at = time.monotonic()
            image = self.screenshot(client)
            if not image.is_all((255, 255, 255)):
                shown_at = updates[len(updates) - 1]['time'] if len(updates) > seen else looked_at
                return FirstFrame(window, client, image, shown_at - self.launched_at)
            self.check_running()
            if time.monotonic() > deadline:
                raise DesktopError('timed out after %.1f s waiting for the first frame' % timeout)
            # The next look when something was drawn; a look a second anyway,
            # for an update the counter's start came too late for.
            seen = self._frames.wait_for_more(len(updates), min(1.0, max(0.0, deadline - time.monotonic())))

    def frames(self):
        """The FrameCounter of the main window's client area since the first
        frame (wait_first_frame)."""
        if self._frames is None:
            raise DesktopError('no first frame waited for: no frames counted')
        return self._frames

    def within_frames(self, check, what, frames=SETTLE_FRAMES):
        """check()'s first true result, asked again after each new frame.
        Fails once check() is still false on a look made after `frames`
        whole frames since this call (what the program draws is then not
        going to change), when the frames stop (STALL_SECONDS without one),
        or when the program ends."""
        counter = self.frames()
        started = time.monotonic()
        seen = len(counter.snapshot())
        while True:
            done = counter.frames(started, whole=self._frame_size)
            result = check()
            if result:
                return result
            self.check_running()
            if len(done) >= frames:
                raise DesktopError('%s: not after %d frames (%.2f s)' % (what, len(done), time.monotonic() - started))
            last = max([started] + [r['time'] for r in done])
            if time.monotonic() - last > STALL_SECONDS:
                raise DesktopError('%s: frames stopped after %d (none for %.0f s)' % (what, len(done), STALL_SECONDS))
            seen = counter.wait_for_more(seen, 1.0)

    def _stop_frame_counter(self):
        if self._frames is not None:
            self._frames.stop()
            self._frames = None

    # -- acting

    def focus(self, window):
        """Makes window the one that gets the keys: through the window manager
        when there is one (as a click on it would), else by setting the X
        input focus, which is enough for Wine to make it the foreground one."""
        if self.desktop.window_manager is None:
            self.x.set_focus(window)
            self.until(lambda: self.x.input_focus() == window, 10, 'the input focus on window 0x%x' % window)
            return
        # A window that a modal box has disabled hands the activation on to
        # the box, as on Windows.
        def ours():
            return [window] + self.x.transients_of(window)

        def focused():
            return self.x.active_window() in ours() and self.x.input_focus() in ours()
        if self.x.active_window() not in ours():
            self.x.ask_to_activate(window)
        # Active is not yet focused: openbox names the window active at once,
        # and Wine takes the input focus when openbox's WM_TAKE_FOCUS reaches
        # it. A key pressed in between goes to openbox's own window, and its
        # Alt+F4 then closes nothing (seen under load).
        self.until(focused, 10, 'window 0x%x (or its dialog box) to be active and focused' % window)

    def minimize(self, window):
        """Minimises window through the window manager; waits until it is
        no longer shown."""
        self.x.ask_to_minimize(window)
        self.until(lambda: not self.x.is_viewable(window), 10, 'window 0x%x to be minimised' % window)

    def restore(self, window):
        """Shows a minimised window again and makes it active, as a click on
        it in a task bar does; a window shown again without the focus is
        clicked once more, as a user would. Returns how many clicks it
        took: 1 under Wine 8, 2 under Wine 10, which lets the window be
        shown but takes the focus openbox offers it (WM_TAKE_FOCUS) only
        when asked again."""
        self.x.ask_to_activate(window)
        self.until(lambda: self.x.is_viewable(window), 10, 'window 0x%x to be shown' % window)
        for clicks in (1, 2):
            try:
                self.until(lambda: self.x.active_window() == window, RESTORE_FOCUS_SECONDS[clicks - 1],
                           'window 0x%x to be active after %d click%s' % (window, clicks, 's' * (clicks - 1)))
                return clicks
            except DesktopError:
                if clicks == 2:
                    raise
                self.x.ask_to_activate(window)

    def key(self, *keys, window=None):
        """Presses keys (key names as xdotool takes them, e.g. 'alt+question',
        'Escape') through XTEST, as a keyboard would, to the focused window
        (window is focused first)."""
        if window is not None:
            self.focus(window)
        for combination in keys:
            self.x.fake_key(combination)

    def move_pointer(self, x, y):
        self.x.fake_motion(x, y)
        poll(lambda: self.x.pointer() == (x, y), 5, 0.01, what='the pointer at %r' % ((x, y),))

    def move_through(self, points, pause_every=10, pause=0.05):
        """Moves the pointer through the screen points without waiting for
        each, as a hand sweeps, resting pause seconds after every
        pause_every moves."""
        for number, (x, y) in enumerate(points, 1):
            self.x.fake_motion(x, y)
            if number % pause_every == 0:
                time.sleep(pause)

    def press_button(self, button=1):
        self.x.fake_button(button, True)

    def release_button(self, button=1):
        self.x.fake_button(button, False)

    def click(self, x, y, button=1):
        self.move_pointer(x, y)
        self.x.fake_click(button)

    def close_window(self, window):
        """WM_CLOSE the way a window manager's close box asks for it."""
        self.x.send_delete_window(window)

    def close_by_window_manager(self, window):
        """The window manager's close box: it sends the window
        WM_DELETE_WINDOW itself."""
        self.x.ask_to_close(window)

    def close_about_box(self, about, how):
        """Closes the About box as a user does. how: 'Esc', 'Enter' or
        'Space' (Space presses the focused button, OK, the only one), 'OK'
        (a click on that button), or 'close box' (the window manager's, which
        asks the box to close with WM_DELETE_WINDOW)."""
        if how == 'close box':
            self.close_by_window_manager(about)
        elif how == 'OK':
            x, y, width, height = self.geometry(about)
            self.click(x + round(width * ABOUT_OK_CENTRE[0]), y + round(height * ABOUT_OK_CENTRE[1]))
        else:
            self.key({'Esc': 'Escape', 'Enter': 'Return', 'Space': 'space'}[how], window=about)

    def open_other_window(self, title='another window', position=(700, 600)):
        """Another program's window (OtherWindow), shown and made active by
        the window manager; closed with the session, or by its close()."""
        other = OtherWindow(self.desktop.display, title, position)
        self._others.append(other)
        return other

    # -- the program's process

    def program_processes(self):
        """[ProgramProcess] of this prefix running the program's exe."""
        return find_program_processes(self.prefix, self.exe) if self.prefix else []

    def program_process(self, timeout=30):
        """The one process running the program's exe (pid, module_path,
        machine): the Linux process is the Windows one under Wine."""
        def one():
            self.check_running()
            found = self.program_processes()
            return found[0] if len(found) == 1 else None
        return poll(one, timeout, 0.1, what='one process running %s' % os.path.basename(self.exe))

    def wineserver_pid(self):
        """The prefix's wineserver process."""
        # Debian's wineserver is a script that runs wineserver64.
        name = os.path.basename(self.wine.server)
        found = [pid for pid, command in prefix_processes(self.prefix)
                 if any(os.path.basename(w).startswith(name) for w in command.split()[:3])]
        if len(found) != 1:
            raise DesktopError('expected one %s of the prefix, found %r' % (name, found))
        return found[0]

    # -- ending

    def wait_exit(self, timeout=10):
        """The program's exit code; raises DesktopError if it is still running."""
        try:
            self.exit_code = self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise DesktopError('the program did not end within %.1f s' % timeout)
        return self.exit_code

    def program_log(self, tail=4000):
        """The last tail bytes of what the session's launches said (0: all)."""
        data = self._read_log()
        return (data[-tail:] if tail else data).decode('utf-8', 'replace')

    def launch_log(self):
        """What the program and Wine said since the last launch."""
        return self.log_since(self._launch_offset)

    def log_size(self):
        """How much the session's launches have said so far, as an offset
        for log_since."""
        try:
            return os.path.getsize(self.log_path)
        except (OSError, TypeError):  # nothing launched yet
            return 0

    def log_since(self, offset):
        """What the session's launches said after log_size() gave offset."""
        return self._read_log(offset).decode('utf-8', 'replace')

    def _read_log(self, offset=0):
        try:
            with open(self.log_path, 'rb') as f:
                f.seek(offset)
                return f.read()
        except (OSError, TypeError):  # nothing launched yet
            return b''

    def end_program(self):
        """Ends the launched program if it still runs."""
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait()

    def cleanup(self, failed=False):
        """Ends everything the session started. Raises DesktopError if a
        process of the prefix survived."""
        _live_sessions.discard(self)
        if not failed:
            for test, first in self._second_launches:
                verdict.record_second_run(self.second_runs, test, first)
        self._second_launches = []
        if failed and self.session_log and os.path.exists(self.session_log):
            with open(self.session_log, 'rb') as f:
                booted = f.read()[-4000:].decode('utf-8', 'replace')
            sys.stderr.write('--- Wine session boot (%s) ---\n%s\n' % (self.prefix, booted))
        if failed and self.log_path:
            sys.stderr.write('--- program output (%s) ---\n%s\n' % (self.exe, self.program_log()))
        leftovers = []
        self.end_program()
        if self.prefix is not None and os.path.isdir(self.prefix):
            try:
                self.wine.end_prefix(self.prefix)
            except subprocess.TimeoutExpired:
                pass
            try:
                poll(lambda: not prefix_processes(self.prefix), 10, what='the prefix to be idle')
            except DesktopError:
                leftovers = prefix_processes(self.prefix)
                for pid, _ in leftovers:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
        self._stop_frame_counter()
        for other in self._others:
            other.close()
        self._others = []
        if self.watcher is not None:
            self.watcher.stop()
            self.watcher = None
        self.x = None
        if self._own_desktop and self.desktop is not None:
            self.desktop.stop()
            self.desktop = None
        if self.workdir is not None:
            shutil.rmtree(self.workdir, ignore_errors=True)
            self.workdir = None
        if leftovers:
            raise DesktopError('processes left in the prefix after wineserver -k: %r' % leftovers)
