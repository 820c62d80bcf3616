#!/usr/bin/python3
"""A Windows program under Wine on a private desktop, looked at from outside:
windows, frames, geometry, keys, pointer, pixels, processes, exit.

The X protocol through Debian's python3-xlib (XTEST for keys and pointer,
GetImage for pixels, DAMAGE for frames); no X tool runs. Everything started
here ends with its owner's cleanup, also after a failure, and a Python
process that is killed outright takes its X server, window manager and
program with it.

  Desktop   an Xvfb that picks its own display (-displayfd), and Debian's
            openbox on it, started after it and waited for until it has
            taken over (_NET_SUPPORTING_WM_CHECK on the root window), with
            a theme whose frame measures what Windows' does
            (tests/support/openbox); or no window manager at all
            (window_manager=False)
  Wine      one Wine installation as a bash environment script describes it
            (loader, wineserver, variables, how to make the shared prefix):
            Wine.from_env_script('scripts/wine-env.sh') is the 64-bit one
  Session   one program in a prefix of its own on a desktop (its own one
            unless given): launch, window watcher, the program's process,
            first frame, frames, pointer, keys, screenshots, exit, cleanup

Processes of one prefix share one wineserver, hence one Windows desktop:
one foreground window, one explorer.exe bound to whichever X display came
first, and `wineserver -k` in one test's cleanup would end every other
test's program. So each session copies the shared prefix: drive_c is
hard-linked (Wine only reads it while a program runs; nothing under it
changes) and the registry files, which Wine rewrites by rename, are copied.
That takes ~30 ms instead of ~1 s and 700 MB; a full copy is the fallback
when the link fails (another file system).

Waits end with what they wait for. A check of what the program draws is
given a number of frames, counted as the X server reports them, not a
number of seconds: a slow machine draws fewer frames in a second and gets
more seconds, while a picture that is still wrong after that many frames
fails at once. Every wait fails as soon as the program has ended.

In code (tests/e2e/program_case.py shows the usual use):
  with Session(exe) as s:                 # or Session(exe, desktop=d, wine=w)
      s.wine_command(['reg', 'add', ...])  # optional, before launch
      s.launch()
      first = s.wait_first_frame()        # .window, .client (screen x, y, w, h),
                                          # .image, .seconds after the launch
      s.move_pointer(x, y); s.key('alt+F4', window=first.window)
      s.within_frames(check, 'what')      # check() true within a few frames
      image = s.screenshot(first.client)  # Image: .pixel(x, y), .pixels()
      s.watcher.maps()                    # every window ever mapped
      s.program_process()                 # ProgramProcess(pid, module_path, machine)
      code = s.wait_exit(timeout)

Command line:
  desktop.py run-headless --exe EXE [--screenshot PNG] [--env-script SH]
      Starts the program on a private desktop, shows it a few seconds with
      the pointer over the client area, saves a PNG of the window with its
      caption and borders, closes it with Alt+F4 and exits with its code.
  desktop.py serve [--no-window-manager]
      Starts a desktop, prints its display (":N") once the window manager
      has taken over, and keeps it until it is terminated or its parent
      process ends.
"""

import argparse
import collections
import ctypes
import errno
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import Xlib.display
import Xlib.error
import Xlib.ext.damage
import Xlib.protocol.event
import Xlib.Xutil
from Xlib import X, XK, Xatom

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
WINE_ENV_SCRIPT = os.path.join(SOURCE_DIR, 'scripts', 'wine-env.sh')
# Where openbox finds the theme of the project's desktops (themes/NAME/openbox-3).
OPENBOX_DATA = os.path.join(SOURCE_DIR, 'tests', 'support', 'openbox')

ABOUT_TITLE = 'バージョン情報'
# Where the About box's OK button has its centre in the box's client area, as
# a fraction of it: the dialog template is 230 x 75 dialog units and the
# button spans x 195..225, y 6..17. Wine maps exactly the client area to the
# X window.
ABOUT_OK_CENTRE = (210 / 230, 11.5 / 75)
from facts import CLEAR_COLOR, CLIENT_SIZE, MAIN_TITLE, TEXT_BOX, TEXT_OFFSET  # noqa: E402
SCREEN = '1024x768x24'


class DesktopError(Exception):
    pass


# How many frames the program may take to show what it was asked to (the
# text under a pointer that moved, the clear colour once the text has gone):
# it follows the pointer in 3-6 frames on an idle machine.
SETTLE_FRAMES = 15
# How long frames may pause before they count as stopped (a frame is due
# every 33 ms), and how long a program may take from its start to its first
# frame: bounds for a machine under heavy load, which only a fault reaches.
STALL_SECONDS = 10
START_SECONDS = 60
# How long the emulated Wine's boot of a session may take before it counts
# as stopped: 4-5 s on a quiet machine, about 20 s under heavy load.
BOOT_SECONDS = 60


def poll(condition, timeout, interval=0.05, what='condition'):
    """Calls condition() until it returns something true and returns that;
    raises DesktopError after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise DesktopError('timed out after %.1f s waiting for %s' % (timeout, what))
        time.sleep(interval)


def poll_never(condition, period, interval=0.05, what='condition'):
    """For negative checks: calls condition() for the whole period and raises
    DesktopError as soon as it returns something true. Returns how many
    times it was asked (a check that was never asked proves nothing)."""
    deadline = time.monotonic() + period
    asked = 0
    while True:
        result = condition()
        asked += 1
        if result:
            raise DesktopError('%s: %r' % (what, result))
        if time.monotonic() >= deadline:
            return asked
        time.sleep(interval)


# --------------------------------------------------------------------------
# Children that die with us

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child between fork and exec. SIGKILL from CTest's timeout
    # gives Python no chance to clean up; this way the X server, the window
    # manager and the program still go. Wine's own helpers (wineserver,
    # explorer) follow when their display and last client are gone.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    os.setsid()


def _spawn(args, **kwargs):
    return subprocess.Popen(args, preexec_fn=_die_with_parent, **kwargs)


def _stop_process(process, timeout=5):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# --------------------------------------------------------------------------
# The X protocol, through Debian's python3-xlib: window lookup, properties,
# XTEST input, GetImage pictures, DAMAGE reports of what was drawn. Windows
# are named by their X ids (ints) everywhere outside this section.

_ICONIC_STATE = 3
# Which part of a window manager message names the sender: 2, a pager, is
# what a user's click on a task bar or a close box amounts to.
_SOURCE_PAGER = 2
# How long a key or button stays down, as xdotool's defaults had them: some
# programs (Wine's menus among them) look at the state between the two.
_KEY_HOLD = 0.03
_BUTTON_HOLD = 0.012
_MODIFIERS = {'alt': 'Alt_L', 'ctrl': 'Control_L', 'control': 'Control_L', 'shift': 'Shift_L',
              'super': 'Super_L', 'meta': 'Meta_L'}

WindowState = collections.namedtuple('WindowState', 'map_state override_redirect width height')


def _quietly(request, default=None):
    """The request's answer, or default when the window went away meanwhile
    (windows come and go while we look at them)."""
    try:
        return request()
    except (Xlib.error.XError, Xlib.error.XResourceError):
        return default


class XConnection:
    """One connection to an X display. One thread uses it; watchers have
    connections of their own."""

    def __init__(self, display):
        self.display_name = display
        try:
            self.d = Xlib.display.Display(display)
        except (Xlib.error.DisplayError, OSError) as error:
            raise DesktopError('cannot open X display %s: %s' % (display, error))
        # Errors of requests without a reply (a window gone before a
        # SendEvent reached it) would otherwise be printed.
        self.d.set_error_handler(lambda *args: None)
        self._screen = self.d.screen()
        self.root = self._screen.root.id
        self._atoms = {}
        self._atom_names = {}
        self._layout_checked = False

    def close(self):
        if self.d is not None:
            try:
                self.d.close()
            except (Xlib.error.ConnectionClosedError, OSError):
                pass  # the server, or a window manager, closed it first
            self.d = None

    def window(self, window):
        return self.d.create_resource_object('window', window)

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self.d.intern_atom(name)
        return self._atoms[name]

    def atom_name(self, atom):
        if atom not in self._atom_names:
            self._atom_names[atom] = _quietly(lambda: self.d.get_atom_name(atom))
        return self._atom_names[atom]

    def has_extension(self, name):
        return self.d.query_extension(name) is not None

    def _tree(self, window):
        tree = _quietly(self.window(window).query_tree)
        if tree is None:
            return None, []
        return tree.parent.id if tree.parent else 0, [child.id for child in tree.children]

    def children(self, window):
        return self._tree(window)[1]

    def parent(self, window):
        return self._tree(window)[0]

    def attributes(self, window):
        """WindowState (map_state, override_redirect, width, height), or None
        if the window is gone."""
        handle = self.window(window)
        attributes = _quietly(handle.get_attributes)
        geometry = _quietly(handle.get_geometry)
        if attributes is None or geometry is None:
            return None
        return WindowState(attributes.map_state, bool(attributes.override_redirect), geometry.width, geometry.height)

    def geometry(self, window):
        """(x, y, width, height) on the screen, or None if the window is gone."""
        handle = self.window(window)
        geometry = _quietly(handle.get_geometry)
        origin = _quietly(lambda: self._screen.root.translate_coords(handle, 0, 0))
        if geometry is None or origin is None:
            return None
        return (origin.x, origin.y, geometry.width, geometry.height)

    def is_viewable(self, window):
        attributes = _quietly(self.window(window).get_attributes)
        return attributes is not None and attributes.map_state == X.IsViewable

    def pointer(self):
        """Where the pointer is on the screen."""
        answer = self._screen.root.query_pointer()
        return (answer.root_x, answer.root_y)

    def _check_layout(self):
        # The screen is 24-bit TrueColor (SCREEN), 32 bits per pixel, least
        # significant byte first: B, G, R, unused.
        screen = self._screen
        info = self.d.display.info
        bits = [f.bits_per_pixel for f in info.pixmap_formats if f.depth == screen.root_depth]
        masks = [(v.red_mask, v.green_mask, v.blue_mask) for depth in screen.allowed_depths
                 for v in depth.visuals if v.visual_id == screen.root_visual]
        layout = (bits, info.image_byte_order, masks)
        if layout != ([32], X.LSBFirst, [(0xFF0000, 0xFF00, 0xFF)]):
            raise DesktopError('screen image layout %r, not 32-bit BGRX' % (layout,))
        self._layout_checked = True

    def rgb(self, rect):
        """RGB bytes of a screen rectangle (x, y, width, height), rows top to
        bottom, in one round trip and without a process of its own. Like any
        GetImage, it leaves the pointer's sprite out."""
        if not self._layout_checked:
            self._check_layout()
        x, y, width, height = rect
        try:
            raw = self._screen.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data
        except Xlib.error.XError as error:
            raise DesktopError('GetImage of %r failed: %s' % (rect, error))
        # 32 bits a pixel: rows need no padding.
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
        return bytes(rgb)

    def pixel(self, x, y):
        """(r, g, b) of one screen pixel; None off the screen."""
        try:
            return tuple(self.rgb((x, y, 1, 1)))
        except DesktopError:
            return None

    def property(self, window, name):
        """(type name, format, value) of a property, or None: value is bytes
        for format 8, a list of unsigned ints for 16 and 32."""
        found = _quietly(lambda: self.window(window).get_full_property(self.atom(name), X.AnyPropertyType))
        if found is None:
            return None
        value = bytes(found.value) if found.format == 8 else list(found.value)
        return (self.atom_name(found.property_type), found.format, value)

    def property_bytes(self, window, name):
        found = self.property(window, name)
        return found[2] if found is not None and found[1] == 8 else None

    def property_values(self, window, name):
        found = self.property(window, name)
        return found[2] if found is not None and found[1] == 32 else None

    def name(self, window):
        """The window's title as Wine set it (_NET_WM_NAME is UTF-8; WM_NAME
        may be in another encoding), or None."""
        raw = self.property_bytes(window, '_NET_WM_NAME')
        if raw is not None:
            return raw.decode('utf-8', 'replace')
        raw = self.property_bytes(window, 'WM_NAME')
        return raw.decode('latin-1') if raw is not None else None

    def client_of(self, frame):
        """The application's window in a window manager's frame (the one
        with WM_STATE), or frame itself when nothing manages it."""
        if self.property(frame, 'WM_STATE') is not None:
            return frame
        for child in self.children(frame):
            if self.property(child, 'WM_STATE') is not None:
                return child
        return frame

    def frame_of(self, window):
        """The child of the root that holds window: the window manager's
        frame around it, or window itself when nothing manages it."""
        while True:
            parent = self.parent(window)
            if parent is None or parent == 0 or parent == self.root:
                return window
            window = parent

    def top_level_windows(self, named_only=True):
        """[(window, name, geometry)] of the viewable application windows
        (inside their frames, when a window manager runs), bottom to top.
        Wine keeps a few 1x1 helper windows mapped; they have no name. Menus
        and other popups have an empty one."""
        result = []
        # The window manager's own check window is mapped off the screen.
        manager = self.window_manager()
        for frame in self.children(self.root):
            if frame == manager or not self.is_viewable(frame):
                continue
            window = self.client_of(frame)
            if not self.is_viewable(window):
                continue
            name = self.name(window)
            if named_only and not name:
                continue
            geometry = self.geometry(window)
            if geometry is not None:
                result.append((window, name, geometry))
        return result

    def transients_of(self, window):
        """Viewable application windows that say they belong to window
        (WM_TRANSIENT_FOR): its dialog boxes."""
        return [w for w, _, _ in self.top_level_windows(named_only=False)
                if (self.property_values(w, 'WM_TRANSIENT_FOR') or [None])[0] == window]

    def input_focus(self):
        """The window that has the X input focus (0 for none, 1 for the
        pointer's root)."""
        focus = self.d.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id

    def active_window(self):
        """What the window manager says is the active window (None if it
        says nothing)."""
        values = self.property_values(self.root, '_NET_ACTIVE_WINDOW')
        return values[0] if values else None

    def window_manager(self):
        """The window a window manager has named on the root window as its
        own, once it has taken over (EWMH: the window names itself too)."""
        values = self.property_values(self.root, '_NET_SUPPORTING_WM_CHECK')
        if not values or not values[0]:
            return None
        own = self.property_values(values[0], '_NET_SUPPORTING_WM_CHECK')
        return values[0] if own and own[0] == values[0] else None

    # -- asking the window manager, as a user's click on its parts does

    def _message(self, window, kind, values, to_root=True):
        event = Xlib.protocol.event.ClientMessage(window=self.window(window), client_type=self.atom(kind),
                                                  data=(32, (list(values) + [0] * 5)[:5]))
        if to_root:
            self._screen.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        else:
            self.window(window).send_event(event)
        self.d.sync()

    def send_delete_window(self, window):
        """What a window manager's close button does: a WM_DELETE_WINDOW
        message of the WM_PROTOCOLS kind, which Wine turns into SC_CLOSE and
        so WM_CLOSE."""
        self._message(window, 'WM_PROTOCOLS', [self.atom('WM_DELETE_WINDOW'), X.CurrentTime], to_root=False)

    def ask_to_close(self, window):
        """The window manager's close box: it sends WM_DELETE_WINDOW itself."""
        self._message(window, '_NET_CLOSE_WINDOW', [X.CurrentTime, _SOURCE_PAGER])

    def ask_to_activate(self, window):
        """A click on the window's button in a task bar: shown, raised and
        given the focus."""
        self._message(window, '_NET_ACTIVE_WINDOW', [_SOURCE_PAGER, X.CurrentTime, 0])

    def ask_to_minimize(self, window):
        self._message(window, 'WM_CHANGE_STATE', [_ICONIC_STATE])

    def set_focus(self, window):
        self.window(window).set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()

    # -- XTEST: the server takes these as a real keyboard's and mouse's

    def fake_motion(self, x, y):
        self.d.xtest_fake_input(X.MotionNotify, x=x, y=y)
        self.d.sync()

    def fake_button(self, button, down):
        self.d.xtest_fake_input(X.ButtonPress if down else X.ButtonRelease, int(button))
        self.d.sync()

    def _keycode(self, keysym_name):
        """(keycode, with Shift) of a key name as xdotool takes them
        ('a', 'F4', 'question', 'Return')."""
        keysym = XK.string_to_keysym(keysym_name)
        if not keysym and len(keysym_name) == 1:
            keysym = ord(keysym_name)
        codes = sorted(((index, code) for code, index in self.d.keysym_to_keycodes(keysym) if index < 2))
        if not keysym or not codes:
            raise DesktopError('no key on the keyboard gives %r' % keysym_name)
        index, code = codes[0]
        return code, index == 1

    def fake_key(self, combination):
        """Presses and releases one combination such as 'alt+F4' or
        'question' (which takes Shift on the keyboard, pressed for it)."""
        *modifiers, name = combination.split('+')
        try:
            held = [self._keycode(_MODIFIERS[m.lower()])[0] for m in modifiers]
        except KeyError as error:
            raise DesktopError('unknown modifier %s in %r' % (error, combination))
        code, shifted = self._keycode(name)
        if shifted and 'shift' not in (m.lower() for m in modifiers):
            held.append(self._keycode('Shift_L')[0])
        for modifier in held:
            self.d.xtest_fake_input(X.KeyPress, modifier)
        self.d.xtest_fake_input(X.KeyPress, code)
        self.d.sync()
        time.sleep(_KEY_HOLD)
        self.d.xtest_fake_input(X.KeyRelease, code)
        for modifier in reversed(held):
            self.d.xtest_fake_input(X.KeyRelease, modifier)
        self.d.sync()
        time.sleep(_KEY_HOLD)


class _Listener:
    """A thread with an X connection of its own that turns events into
    records (dicts with the monotonic time they were read at), until
    stopped."""

    what = 'a listener'

    def __init__(self, display):
        self.records = []
        self._changed = threading.Condition()
        self._stopping = threading.Event()
        self.x = XConnection(display)
        self._ready = threading.Event()
        self._error = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self._ready.wait()
        if self._error is not None:
            self.stop()
            raise DesktopError('%s did not start: %s' % (self.what, self._error))

    def _run(self):
        try:
            self.listen()
            self.x.d.sync()
        except Exception as error:  # said by the constructor
            self._error = error
            self._ready.set()
            return
        self._ready.set()
        d = self.x.d
        while not self._stopping.is_set():
            try:
                while d.pending_events():
                    self.handle(d.next_event(), time.monotonic())
                select.select([d], [], [], 0.1)
            except (Xlib.error.ConnectionClosedError, OSError, ValueError):
                return  # the X server went, or stop() closed the connection

    def listen(self):
        raise NotImplementedError

    def handle(self, event, now):
        raise NotImplementedError

    def add(self, record):
        with self._changed:
            self.records.append(record)
            self._changed.notify_all()

    def snapshot(self):
        with self._changed:
            return list(self.records)

    def wait_for_more(self, than, timeout):
        """Waits until there are more than `than` records, at most timeout
        seconds; returns how many there are."""
        with self._changed:
            self._changed.wait_for(lambda: len(self.records) > than, timeout)
            return len(self.records)

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=5)
        if not self._thread.is_alive():
            self.x.close()


class WindowWatcher(_Listener):
    """Every application top-level window mapped, unmapped or destroyed on
    a display, so that a window which appeared only briefly is still seen;
    a window manager's frames are left out (recorded once as 'reparent').
    The name is read at once: a window that lives for a moment is gone
    before anyone could ask.

    The root's substructure tells of windows created on it; each one is
    then watched itself, so that its map is still seen after a window
    manager has moved it into a frame."""

    what = 'the window watcher'
    _SYNC = '_VEXALUNE_WATCHER_SYNC'

    def __init__(self, desktop):
        self._watched, self._frames = set(), set()
        self._synced = 0
        super().__init__(desktop.display)

    def listen(self):
        self._sync_atom = self.x.atom(self._SYNC)
        self.x.window(self.x.root).change_attributes(event_mask=X.SubstructureNotifyMask | X.PropertyChangeMask)

    @property
    def events(self):
        return [r for r in self.snapshot() if r['event'] != 'sync']

    def maps(self, name=None):
        """Map events so far, optionally only those of windows titled name."""
        return [e for e in self.events if e['event'] == 'map' and (name is None or e.get('name') == name)]

    def sync(self, connection):
        """Returns once every window event the X server made before this call
        is in the record. connection: another one than the watcher's, on
        the same display (a change of a root property made through it comes
        to the watcher after all that came before)."""
        self._synced += 1
        marker = self._synced
        connection.window(connection.root).change_property(connection.atom(self._SYNC), Xatom.CARDINAL, 32, [marker])
        connection.d.sync()
        seen = 0
        deadline = time.monotonic() + 60
        while not any(r['event'] == 'sync' and r['marker'] >= marker for r in self.snapshot()):
            if time.monotonic() > deadline or not self._thread.is_alive():
                raise DesktopError('the window watcher is not listening')
            seen = self.wait_for_more(seen, 1.0)

    def handle(self, event, now):
        x = self.x
        if event.type == X.PropertyNotify:
            if event.atom == self._sync_atom and event.state == X.PropertyNewValue:
                values = x.property_values(x.root, self._SYNC) or [0]
                self.add({'event': 'sync', 'marker': values[0], 'time': now})
            return
        if event.type == X.CreateNotify:
            window = event.window.id
            if event.parent.id == x.root and window not in self._watched:
                _quietly(lambda: x.window(window).change_attributes(event_mask=X.StructureNotifyMask))
                self._watched.add(window)
                attributes = x.attributes(window)
                # Mapped before our selection took effect: say so now.
                if attributes is not None and attributes.map_state != X.IsUnmapped:
                    if self._is_empty_frame(window, attributes):
                        self._frames.add(window)
                    else:
                        self.add(self._map_record(window, now, attributes))
            return
        if event.type == X.ReparentNotify:
            window, parent = event.window.id, event.parent.id
            if parent != x.root and parent not in self._frames:
                self._frames.add(parent)
                self.add({'event': 'reparent', 'window': window, 'parent': parent, 'time': now})
            return
        kind = {X.MapNotify: 'map', X.UnmapNotify: 'unmap', X.DestroyNotify: 'destroy'}.get(event.type)
        if kind is None:
            return
        window, source = event.window.id, event.event.id
        # A watched window reports itself; the root's report of the same
        # event is a duplicate.
        if window in self._watched and source != window:
            return
        if window not in self._watched and source != x.root:
            return
        if window in self._frames:
            return
        if kind == 'map':
            attributes = x.attributes(window)
            if self._is_empty_frame(window, attributes):
                self._frames.add(window)
                return
            self.add(self._map_record(window, now, attributes))
        else:
            self.add({'event': kind, 'window': window, 'time': now})

    def _is_empty_frame(self, window, attributes):
        """A window manager's frame mapped without a client reparented into
        it (the client was destroyed first): an ordinary top-level window
        without WM_CLASS. Wine sets WM_CLASS on every window it creates,
        and so does OtherWindow; openbox's frames have none."""
        return (attributes is not None and not attributes.override_redirect
                and self.x.property(window, 'WM_CLASS') is None)

    def _map_record(self, window, now, attributes):
        return {'event': 'map', 'window': window, 'time': now, 'name': self.x.name(window),
                'geometry': self.x.geometry(window),
                'override_redirect': attributes.override_redirect if attributes is not None else None}


class FrameCounter(_Listener):
    """Every update of a window's contents, as the X DAMAGE extension
    reports it: with Direct3D drawing into the window, one per Present,
    covering the whole client area. Records: monotonic time, the X server's
    time in ms, the size of the area."""

    what = 'the frame counter'

    def __init__(self, desktop, window):
        self.target = window
        super().__init__(desktop.display)

    def listen(self):
        if not self.x.has_extension('DAMAGE'):
            raise DesktopError('the X server has no DAMAGE extension')
        # The server takes DAMAGE requests only from a client that has said
        # which version it speaks.
        self.x.d.damage_query_version()
        self.x.window(self.target).damage_create(Xlib.ext.damage.DamageReportRawRectangles)
        # Each connection has a class of its own for the event: known by code.
        self._notify = self.x.d.query_extension('DAMAGE').first_event + Xlib.ext.damage.DamageNotifyCode

    def handle(self, event, now):
        # One request can damage several rectangles; the last says more=0.
        if event.type == self._notify and not event.level & 0x80:
            self.add({'time': now, 'server_ms': event.timestamp,
                      'width': event.area.width, 'height': event.area.height})

    def frames(self, start=None, end=None, whole=None):
        """[record] between two monotonic times; whole=(w, h) keeps only the
        updates of that size."""
        return [r for r in self.snapshot()
                if (start is None or r['time'] >= start) and (end is None or r['time'] < end)
                and (whole is None or (r['width'], r['height']) == tuple(whole))]

    def between(self, start, end):
        return [(r['time'], r['width'], r['height']) for r in self.frames(start, end)]

    def wait_frames(self, count, after, whole=None, stalled=None):
        """The first count updates after the monotonic time after. Fails
        once no update has come for `stalled` seconds (from after, or from
        the last update): frames that stopped."""
        stalled = STALL_SECONDS if stalled is None else stalled
        seen = len(self.snapshot())
        while True:
            found = self.frames(after, whole=whole)
            if len(found) >= count:
                return found[:count]
            last = max([after] + [r['time'] for r in self.frames(after)])
            waited = time.monotonic() - last
            if waited >= stalled:
                raise DesktopError('%d of %d frames, then none for %.1f s' % (len(found), count, waited))
            seen = self.wait_for_more(seen, stalled - waited)


class OtherWindow:
    """Another program's top-level window, as a user's second program has
    one: framed by the window manager, which gives it the focus when it
    shows. Made on a connection of its own, so that it is another client's
    window. close() ends it."""

    def __init__(self, display, title, position, size=(240, 80)):
        self.x = XConnection(display)
        screen = self.x.d.screen()
        handle = screen.root.create_window(position[0], position[1], size[0], size[1], 0, screen.root_depth,
                                           X.InputOutput, X.CopyFromParent, background_pixel=screen.white_pixel)
        handle.set_wm_name(title)
        handle.change_property(self.x.atom('_NET_WM_NAME'), self.x.atom('UTF8_STRING'), 8, title.encode())
        handle.set_wm_class('other', 'Other')
        handle.set_wm_hints(flags=Xlib.Xutil.InputHint, input=1)
        handle.set_wm_normal_hints(flags=Xlib.Xutil.USPosition | Xlib.Xutil.USSize, x=position[0], y=position[1],
                                   width=size[0], height=size[1])
        handle.map()
        self.x.d.sync()
        self.window = handle.id

    def close(self):
        if self.x.d is not None:
            _quietly(lambda: self.x.window(self.window).destroy())
            self.x.close()


# --------------------------------------------------------------------------
# Screenshots

class Image:
    """RGB pixels of a screen rectangle; pixel coordinates are relative to
    the rectangle's top-left corner."""

    def __init__(self, rect, data):
        self.rect = rect
        self.width, self.height = rect[2], rect[3]
        self.data = data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def pixels(self):
        """Yields (x, y, (r, g, b)) for every pixel."""
        data, width = self.data, self.width
        for y in range(self.height):
            row = y * width * 3
            for x in range(width):
                i = row + x * 3
                yield x, y, (data[i], data[i + 1], data[i + 2])

    def save_png(self, path):
        """An 8-bit RGB PNG: signature, header, the rows each behind filter
        byte 0 (none), end."""
        def chunk(kind, body):
            return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
        row = self.width * 3
        rows = b''.join(b'\0' + self.data[y * row:(y + 1) * row] for y in range(self.height))
        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b'IDAT', zlib.compress(rows, 6)) + chunk(b'IEND', b''))


# --------------------------------------------------------------------------
# The desktop: X server and window manager

class Xvfb:
    """A private virtual X server on a display number it picks itself."""

    def __init__(self, extra_args=(), screen=SCREEN):
        # Xvfb writes the number to -displayfd once it accepts connections.
        read_end, write_end = os.pipe()
        args = ['Xvfb', '-displayfd', str(write_end), '-screen', '0', screen, '-nolisten', 'tcp'] + list(extra_args)
        self.process = _spawn(args, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        # Read up to the newline: Xvfb writes the number and the newline
        # separately and dies of EPIPE if the pipe is closed in between.
        answer = b''
        deadline = time.monotonic() + 30
        try:
            while not answer.endswith(b'\n'):
                ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
                chunk = os.read(read_end, 64) if ready else b''
                if not chunk:
                    break
                answer += chunk
        finally:
            os.close(read_end)
        if not answer.strip().isdigit():
            self.stop()
            raise DesktopError('Xvfb %s gave no display number (%r)' % (' '.join(args), answer))
        self.display = ':%s' % answer.strip().decode()

    def stop(self):
        _stop_process(self.process)


class WindowManager:
    """Debian's openbox on a display, with no session management and a
    configuration of the project's own: Debian's default one (key and mouse
    bindings as a user has them), but with the theme in OPENBOX_DATA, whose
    frame measures what Windows' does. Nothing of the user's home is read
    or written: openbox looks for themes under XDG_DATA_HOME first, which
    points to an empty directory of the desktop's own."""

    DEFAULT_CONFIG = '/etc/xdg/openbox/rc.xml'
    THEME = 'Vexalune-Classic'

    def __init__(self, connection, env, workdir, timeout=30):
        config = self.write_config(workdir)
        home = os.path.join(workdir, 'data')
        os.makedirs(home, exist_ok=True)
        env = dict(env, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home,
                   XDG_DATA_DIRS=os.pathsep.join([OPENBOX_DATA, env.get('XDG_DATA_DIRS') or '/usr/local/share:/usr/share']))
        self.process = _spawn(['openbox', '--sm-disable', '--config-file', config], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

        def taken_over():
            if self.process.poll() is not None:
                raise DesktopError('openbox ended with exit code %d' % self.process.returncode)
            return connection.window_manager()
        self.check_window = poll(taken_over, timeout, 0.02, what='openbox to take over the display')

    @classmethod
    def write_config(cls, workdir):
        """The rc.xml openbox is started with: Debian's, its theme's name
        replaced by ours."""
        with open(cls.DEFAULT_CONFIG, encoding='utf-8') as f:
            default = f.read()
        config, replaced = re.subn(r'(<theme>\s*<name>)[^<]*(</name>)', r'\g<1>%s\g<2>' % cls.THEME, default, count=1)
        if replaced != 1:
            raise DesktopError('no <theme><name> in %s to replace' % cls.DEFAULT_CONFIG)
        path = os.path.join(workdir, 'rc.xml')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(config)
        return path

    def stop(self):
        _stop_process(self.process)


class Desktop:
    """A private display with (by default) a window manager on it.

    with Desktop() as d:                # Desktop(window_manager=False,
        d.display, d.env, d.x          #         xvfb_args=['-extension', 'GLX'])
    """

    def __init__(self, window_manager=True, xvfb_args=(), screen=SCREEN):
        self.want_window_manager = window_manager
        self.xvfb_args = list(xvfb_args)
        self.screen = screen
        self.xvfb = None
        self.x = None
        self.window_manager = None
        self.display = None
        self.env = None
        self.workdir = None

    def start(self):
        try:
            self.workdir = tempfile.mkdtemp(prefix='vexalune-desktop-')
            self.xvfb = Xvfb(self.xvfb_args, self.screen)
            self.display = self.xvfb.display
            # X tools get no Wine settings: they are no Wine processes and
            # must not count as ones left in a prefix.
            self.env = {k: v for k, v in os.environ.items() if not k.startswith('WINE')}
            self.env['DISPLAY'] = self.display
            self.x = XConnection(self.display)
            if self.want_window_manager:
                self.window_manager = WindowManager(self.x, self.env, self.workdir)
            _live_desktops.add(self)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        _live_desktops.discard(self)
        if self.window_manager is not None:
            self.window_manager.stop()
            self.window_manager = None
        if self.x is not None:
            self.x.close()
            self.x = None
        if self.xvfb is not None:
            self.xvfb.stop()
            self.xvfb = None
        if self.workdir is not None:
            shutil.rmtree(self.workdir, ignore_errors=True)
            self.workdir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exception):
        self.stop()
        return False

    def run(self, args, timeout=10):
        """Runs an X program on this display; raises on failure."""
        subprocess.run([str(a) for a in args], env=self.env, check=True, timeout=timeout, stdout=subprocess.DEVNULL)

    def screenshot(self, rect=None):
        """Image of a screen rectangle (x, y, width, height), by default the
        whole screen; the mouse pointer is left out."""
        if rect is None:
            attributes = self.x.attributes(self.x.root)
            rect = (0, 0, attributes.width, attributes.height)
        return Image(tuple(rect), self.x.rgb(rect))


# --------------------------------------------------------------------------
# Wine

# What a Wine environment script takes from its caller to name the build
# tree and the prefix; given here from our own arguments alone, never
# inherited from whoever runs us.
_WINE_OWN_VARIABLES = ('VEXALUNE_WINEPREFIX', 'VEXALUNE_BUILD')


class Wine:
    """One Wine installation, as a bash environment script describes it by
    the variables it exports (WINELOADER, WINESERVER, WINEPREFIX - the
    shared base prefix -, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES, ...) and
    its function vexalune_ensure_prefix, which makes the base prefix."""

    def __init__(self, script, env):
        self.script = script
        self.env = env
        for name in ('WINELOADER', 'WINESERVER', 'WINEPREFIX'):
            if not env.get(name):
                raise DesktopError('%s exports no %s' % (script, name))
        self.loader = env['WINELOADER']
        self.server = env['WINESERVER']
        self.prefix = env['WINEPREFIX']
        self.emulated = env.get('VEXALUNE_WINE32_MODE') == 'emulated'

    @classmethod
    def from_env_script(cls, script=WINE_ENV_SCRIPT, build_dir=None, prefix=None):
        """build_dir: the build tree the script's defaults refer to (its
        VEXALUNE_BUILD); prefix: another base prefix than the script's."""
        script = os.path.abspath(script)
        base = {k: v for k, v in os.environ.items() if k not in _WINE_OWN_VARIABLES and k != 'DISPLAY'}
        if build_dir is not None:
            base['VEXALUNE_BUILD'] = os.path.abspath(build_dir)
        if prefix is not None:
            base['VEXALUNE_WINEPREFIX'] = os.path.abspath(prefix)
        # The environment of Wine's processes, in their locale.
        dump = subprocess.run(['bash', '-c', 'source "$1" >/dev/null && vexalune_ensure_locale && '
                               'vexalune_in_wine_locale env -0', '_', script],
                              env=base, stdout=subprocess.PIPE, check=True).stdout
        env = dict(item.split('=', 1) for item in dump.decode().split('\0') if '=' in item)
        env.pop('DISPLAY', None)
        return cls(script, env)

    def ensure_prefix(self):
        """Makes the shared base prefix unless it is whole (the script's
        function costs ~20 ms when there is nothing to do, and makes
        parallel callers wait for each other)."""
        subprocess.run(['bash', '-c', 'source "$1" && vexalune_ensure_prefix', '_', self.script],
                       env=self.env, check=True)

    def environment(self, prefix, display, extra_env=None):
        """Wine's environment for a prefix and a display."""
        env = dict(self.env, WINEPREFIX=prefix)
        if display is None:
            env.pop('DISPLAY', None)
        else:
            env['DISPLAY'] = display
        env.update(extra_env or {})
        return env

    def start_session(self, env, log_path, attempts=3, seconds=120, keep=''):
        """Keeps the wineserver of env's prefix (for good, or keep seconds
        after its last program) and boots its session (the script's
        vexalune_start_session: each attempt bounded, made again when it
        stops, and said on our stderr); Wine's output goes to log_path.
        True when it booted."""
        return subprocess.run(['bash', '-c', 'source "$1" && vexalune_start_session "$2" "$3" "$4"', '_',
                               self.script, str(attempts), str(seconds), str(keep)],
                              env=dict(env, VEXALUNE_SESSION_LOG=log_path), stdin=subprocess.DEVNULL).returncode == 0

    def end_prefix(self, prefix, timeout=10):
        """wineserver -k, then -w with a timeout. Returns True when the
        prefix's wineserver is gone."""
        env = dict(self.env, WINEPREFIX=prefix)
        subprocess.run([self.server, '-k'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=timeout)
        try:
            subprocess.run([self.server, '-w'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=timeout)
        except subprocess.TimeoutExpired:
            return False
        return True


def copy_prefix(source, destination):
    """A private prefix: drive_c hard-linked where possible, the rest copied;
    symbolic links (dosdevices) stay links. In-process: a cp per entry
    costs a second on a loaded machine, the ~900 links a few milliseconds."""
    os.makedirs(destination)
    for entry in os.listdir(source):
        path, target = os.path.join(source, entry), os.path.join(destination, entry)
        if os.path.isdir(path) and not os.path.islink(path):
            if entry == 'drive_c':
                try:
                    shutil.copytree(path, target, symlinks=True, copy_function=os.link)
                    continue
                except (OSError, shutil.Error):  # another file system: copy
                    shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(path, target, symlinks=True)
        else:
            shutil.copy2(path, target, follow_symlinks=False)


def _read(path, mode='rb'):
    with open(path, mode) as f:
        return f.read()


def prefix_processes(prefix):
    """[(pid, command line)] of the live processes running in prefix."""
    wanted = b'WINEPREFIX=' + os.fsencode(prefix)
    result = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            if wanted not in _read('/proc/%s/environ' % entry).split(b'\0'):
                continue
            command = _read('/proc/%s/cmdline' % entry).replace(b'\0', b' ').decode('utf-8', 'replace').strip()
            if _read('/proc/%s/stat' % entry, 'r').rsplit(')', 1)[1].split()[0] == 'Z':
                continue
        except OSError:
            continue
        result.append((int(entry), command))
    return result


def pe_machine(path):
    """'i386' or 'x86_64' from a PE file's header, or None."""
    import pe  # tests/support, beside this file
    return pe.machine(path)


ProgramProcess = collections.namedtuple('ProgramProcess', 'pid module_path machine')


def mapped_modules(pid, name):
    """Paths of the files named name (case ignored) that process pid has
    mapped: under Wine, a process maps the image of the exe it runs."""
    found = []
    try:
        maps = _read('/proc/%d/maps' % pid).decode('utf-8', 'replace')
    except OSError:
        return found
    for line in maps.splitlines():
        fields = line.split(None, 5)
        if len(fields) == 6 and os.path.basename(fields[5]).lower() == name.lower() and fields[5] not in found:
            found.append(fields[5])
    return found


def find_program_processes(prefix, exe):
    """[ProgramProcess] of the processes of prefix that run exe: its name is
    in their command line (Wine shows the Windows path there; under an
    emulator the loader's arguments hold it) and its image is mapped in
    them, so the module path says which file runs."""
    name = os.path.basename(exe)
    result = []
    for pid, command in prefix_processes(prefix):
        words = [w.replace('\\', '/').rsplit('/', 1)[-1].lower() for w in command.split()]
        if name.lower() not in words:
            continue
        modules = mapped_modules(pid, name)
        if len(modules) == 1:
            result.append(ProgramProcess(pid, modules[0], pe_machine(modules[0])))
        elif modules:
            result.append(ProgramProcess(pid, ' '.join(modules), None))
    return result


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError as error:
        return error.errno == errno.EPERM


_live_sessions = set()
_live_desktops = set()


def end_sessions_on_termination():
    """On SIGTERM or SIGINT, cleans up every open session and exits, instead
    of letting unittest record an error and carry on with the next test."""
    def terminate(signum, _frame):
        for session in list(_live_sessions):
            try:
                session.cleanup()
            except Exception as error:  # keep going: the rest still has to go
                sys.stderr.write('cleanup after signal %d: %s\n' % (signum, error))
        for desktop in list(_live_desktops):
            desktop.stop()
        sys.stderr.write('ended by signal %d\n' % signum)
        sys.stderr.flush()
        os._exit(128 + signum)
    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGINT, terminate)


# --------------------------------------------------------------------------
# A program in a session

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
        self.x = None
        self.watcher = None
        self.program = None
        self.exit_code = None
        self.workdir = None
        self.prefix = None
        self.env = None
        self.x_env = None
        self.log_path = None
        self.session_log = None
        self.launched_at = None
        self._frames = None
        self._frame_size = None
        self._others = []

    # -- setting up

    def open(self):
        """Desktop, prefix and window watcher; the program is not started
        yet, so the prefix can still be changed (wine_command)."""
        _live_sessions.add(self)
        try:
            if self.desktop is None:
                self.desktop = Desktop(**self.desktop_options).start()
            self.x = self.desktop.x
            self.x_env = self.desktop.env
            if self.wine is None:
                self.wine = Wine.from_env_script(WINE_ENV_SCRIPT, build_dir=self._build_tree())
            self.wine.ensure_prefix()
            self.workdir = self._make_workdir()
            self.prefix = os.path.join(self.workdir, 'prefix')
            copy_prefix(self.wine.prefix, self.prefix)
            self.env = self.wine.environment(self.prefix, self.desktop.display, self.extra_env)
            self.watcher = WindowWatcher(self.desktop)
            if self.wine.emulated:
                # Under the emulator a session's boot now and then stops for
                # good: booted here, bounded and made again if need be, and
                # said, it is never the program's start that stops.
                self.session_log = os.path.join(self.workdir, 'session.log')
                # The server outlives a test that was killed, by a minute.
                self.wine.start_session(self.env, self.session_log, attempts=2, seconds=BOOT_SECONDS, keep=60)
        except BaseException:
            self.cleanup()
            raise
        return self

    def _build_tree(self):
        # The nearest directory above the exe with a CMakeCache.txt (bench
        # programs sit one level down); the exe's own if there is none.
        directory = os.path.dirname(self.exe)
        while not os.path.isfile(os.path.join(directory, 'CMakeCache.txt')):
            parent = os.path.dirname(directory)
            if parent == directory:
                return os.path.dirname(self.exe)
            directory = parent
        return directory

    def _make_workdir(self):
        # Next to the shared prefix, so that the hard links work. Sessions
        # killed outright leave their directory; the next one removes it.
        parent = os.path.join(os.path.dirname(self.wine.prefix), 'e2e-sessions')
        os.makedirs(parent, exist_ok=True)
        for entry in os.listdir(parent):
            owner = entry.split('-')[0]
            if owner.isdigit() and not _pid_alive(int(owner)):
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
            self.launched_at = time.monotonic()
            self.program = _spawn([self.wine.loader, self.exe] + list(args), env=self.env,
                                  stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=self.cwd)
        return self.program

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
        white = b'\xff' * (client[2] * client[3] * 3)
        seen = 0
        while True:
            updates = self._frames.snapshot()
            looked_at = time.monotonic()
            image = self.screenshot(client)
            if image.data != white:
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
        it in a task bar does."""
        self.x.ask_to_activate(window)
        self.until(lambda: self.x.is_viewable(window) and self.x.active_window() == window, 10,
                   'window 0x%x to be shown and active' % window)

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
        self.press_button(button)
        time.sleep(_BUTTON_HOLD)
        self.release_button(button)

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
        try:
            with open(self.log_path, 'rb') as f:
                data = f.read()
            return (data[-tail:] if tail else data).decode('utf-8', 'replace')
        except (OSError, TypeError):
            return ''

    def cleanup(self, failed=False):
        """Ends everything the session started. Raises DesktopError if a
        process of the prefix survived."""
        _live_sessions.discard(self)
        if failed and self.session_log and os.path.exists(self.session_log):
            with open(self.session_log, 'rb') as f:
                booted = f.read()[-4000:].decode('utf-8', 'replace')
            sys.stderr.write('--- Wine session boot (%s) ---\n%s\n' % (self.prefix, booted))
        if failed and self.log_path:
            sys.stderr.write('--- program output (%s) ---\n%s\n' % (self.exe, self.program_log()))
        leftovers = []
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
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


# --------------------------------------------------------------------------
# Pixel checks shared by tests, benchmark and run-headless

def rect_contains(rect, x, y):
    return rect[0] <= x < rect[0] + rect[2] and rect[1] <= y < rect[1] + rect[3]


def text_box(pointer, client_size=CLIENT_SIZE):
    """The text's box in client coordinates for a pointer at client
    coordinates, clipped to the client area: (x, y, width, height)."""
    left, top = pointer[0] + TEXT_OFFSET[0], pointer[1] + TEXT_OFFSET[1]
    right = min(left + TEXT_BOX[0], client_size[0])
    bottom = min(top + TEXT_BOX[1], client_size[1])
    return (left, top, max(0, right - left), max(0, bottom - top))


def white_alpha(color, background=CLEAR_COLOR, tolerance=0.1):
    """How opaque white over the background gives color: 0.0 is the
    background, 1.0 pure white; None if color is no such blend (another
    hue, or darker than the background)."""
    alphas = [(c - b) / (255 - b) for c, b in zip(color, background)]
    if min(alphas) < -tolerance or max(alphas) > 1 + tolerance or max(alphas) - min(alphas) > tolerance:
        return None
    return sum(alphas) / 3


class TextLayout:
    """What a client-area image shows around the text box of a pointer.

    glyph_pixels   pixels in the box that are white over the clear colour at
                   least half opaque (the strokes of the text)
    glyph_bounds   (left, top, right, bottom) of those pixels, inclusive
    brightest      highest such opacity in the box (1.0 = pure white)
    foreign        [(x, y, colour)] in the box that are neither the clear
                   colour nor white blended over it
    stray          [(x, y, colour)] outside the box that are not the clear
                   colour
    Pixels inside any ignore rectangle (client coordinates) are not looked at.
    """

    def __init__(self, image, pointer, ignore=()):
        self.box = box = text_box(pointer, (image.width, image.height))
        self.glyph_pixels, self.brightest = 0, 0.0
        self.glyph_bounds = None
        self.foreign, self.stray = [], []
        width, data = image.width, image.data
        clear = bytes(CLEAR_COLOR)
        clear_row = clear * width
        for y in range(image.height):
            row = data[y * width * 3:(y + 1) * width * 3]
            in_box_rows = box[1] <= y < box[1] + box[3]
            if row == clear_row:
                continue
            for x in range(width):
                pixel = row[x * 3:x * 3 + 3]
                if pixel == clear or any(rect_contains(r, x, y) for r in ignore):
                    continue
                color = tuple(pixel)
                if in_box_rows and box[0] <= x < box[0] + box[2]:
                    alpha = white_alpha(color)
                    if alpha is None:
                        self.foreign.append((x, y, color))
                    else:
                        self.brightest = max(self.brightest, alpha)
                        if alpha >= 0.5:
                            self.glyph_pixels += 1
                            self._extend_bounds(x, y)
                else:
                    self.stray.append((x, y, color))

    def _extend_bounds(self, x, y):
        b = self.glyph_bounds
        self.glyph_bounds = (x, y, x, y) if b is None else (min(b[0], x), min(b[1], y), max(b[2], x), max(b[3], y))

    def text_in_box_only(self, minimum_glyph_pixels=100):
        """True when white text is in the box and nothing is drawn outside it."""
        return (self.glyph_pixels >= minimum_glyph_pixels and self.brightest >= 0.9
                and not self.foreign and not self.stray)

    def __repr__(self):
        return ('TextLayout(box=%r, glyph_pixels=%d, glyph_bounds=%r, brightest=%.2f, foreign=%d %r, stray=%d %r)'
                % (self.box, self.glyph_pixels, self.glyph_bounds, self.brightest, len(self.foreign),
                   self.foreign[:5], len(self.stray), self.stray[:5]))


# --------------------------------------------------------------------------
# Command line

def run_headless(exe, wine_script, screenshot_path, pointer, show_seconds):
    """Shows the program on a private desktop, saves a picture of its window
    with the caption and borders the window manager draws, and closes it as
    a user would. Returns the program's exit code."""
    wine = Wine.from_env_script(wine_script, build_dir=os.path.dirname(os.path.abspath(exe)))
    with Session(exe, wine=wine) as session:
        session.launch()
        window, client = session.wait_first_frame()[:2]
        session.move_pointer(client[0] + pointer[0], client[1] + pointer[1])
        started = time.monotonic()
        # The text at the pointer is the sign that frames are being drawn.
        session.within_frames(lambda: TextLayout(session.screenshot(client), pointer).text_in_box_only(),
                              'the text at the pointer')
        time.sleep(max(0.0, show_seconds - (time.monotonic() - started)))
        image = session.screenshot(session.frame_geometry(window))
        os.makedirs(os.path.dirname(os.path.abspath(screenshot_path)), exist_ok=True)
        image.save_png(screenshot_path)
        print('screenshot: %s' % os.path.abspath(screenshot_path), flush=True)
        session.key('alt+F4', window=window)
        code = session.wait_exit(10)
        print('exit code: %d' % code, flush=True)
        return code


def serve(window_manager):
    """Keeps a desktop until we are terminated or our parent ends (which
    terminates us); prints its display first."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    # SIGTERM is how a served desktop is meant to end, not a failure to
    # report: leave the with block, which stops the desktop, and exit 0.
    signal.signal(signal.SIGTERM, lambda _signum, _frame: sys.exit(0))
    with Desktop(window_manager=window_manager) as desktop:
        print(desktop.display, flush=True)
        while True:
            signal.pause()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest='command', required=True)
    headless = commands.add_parser('run-headless')
    headless.add_argument('--exe', required=True)
    headless.add_argument('--env-script', default=WINE_ENV_SCRIPT, help='the Wine to run it with')
    headless.add_argument('--screenshot', default=None)
    headless.add_argument('--pointer', default='170,215', help='client coordinates of the pointer')
    headless.add_argument('--seconds', type=float, default=3.0, help='how long the window is shown')
    served = commands.add_parser('serve')
    served.add_argument('--no-window-manager', action='store_true')
    args = parser.parse_args(argv)

    end_sessions_on_termination()
    try:
        if args.command == 'serve':
            return serve(not args.no_window_manager)
        screenshot_path = args.screenshot or os.path.join(
            os.path.dirname(os.path.abspath(args.exe)), 'screenshots',
            'vexalune-%s.png' % time.strftime('%Y%m%d-%H%M%S'))
        pointer = tuple(int(v) for v in args.pointer.split(','))
        return run_headless(args.exe, args.env_script, screenshot_path, pointer, args.seconds)
    except DesktopError as error:
        print('%s: %s' % (args.command, error), file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
