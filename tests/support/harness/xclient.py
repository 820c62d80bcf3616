"""The X protocol, through Debian's python3-xlib: window lookup, properties,
XTEST input, GetImage pictures, DAMAGE reports of what was drawn. No X tool
runs. Windows are named by their X ids (ints) everywhere outside this
module.

  XConnection    one connection to a display, used by one thread
  WindowWatcher  every application window mapped, unmapped or destroyed,
                 recorded as it happens (a thread and a connection of its own)
  FrameCounter   every update of a window's contents (DAMAGE), likewise
  OtherWindow    another program's top-level window, for the focus to go to
"""

import collections
import select
import threading
import time

import PIL.Image
import Xlib.display
import Xlib.error
import Xlib.ext.damage
import Xlib.protocol.event
import Xlib.Xutil
from Xlib import X, XK, Xatom

from harness.waits import STALL_SECONDS, DesktopError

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

    def buttons_down(self):
        """[number] of the pointer's buttons that the X server holds down."""
        mask = self._screen.root.query_pointer().mask
        return [number for number, bit in enumerate((X.Button1Mask, X.Button2Mask, X.Button3Mask,
                                                     X.Button4Mask, X.Button5Mask), 1) if mask & bit]

    def _check_layout(self):
        # The screen is 24-bit TrueColor (harness.desktop.SCREEN), 32 bits
        # per pixel, least significant byte first: B, G, R, unused.
        screen = self._screen
        info = self.d.display.info
        bits = [f.bits_per_pixel for f in info.pixmap_formats if f.depth == screen.root_depth]
        masks = [(v.red_mask, v.green_mask, v.blue_mask) for depth in screen.allowed_depths
                 for v in depth.visuals if v.visual_id == screen.root_visual]
        layout = (bits, info.image_byte_order, masks)
        if layout != ([32], X.LSBFirst, [(0xFF0000, 0xFF00, 0xFF)]):
            raise DesktopError('screen image layout %r, not 32-bit BGRX' % (layout,))
        self._layout_checked = True

    def picture(self, rect):
        """An RGB Pillow image of a screen rectangle (x, y, width, height), in
        one round trip and without a process of its own. Like any GetImage,
        it leaves the pointer's sprite out."""
        if not self._layout_checked:
            self._check_layout()
        x, y, width, height = rect
        try:
            raw = self._screen.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data
        except Xlib.error.XError as error:
            raise DesktopError('GetImage of %r failed: %s' % (rect, error))
        # 32 bits a pixel: rows need no padding.
        return PIL.Image.frombytes('RGB', (width, height), raw, 'raw', 'BGRX')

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

    def atom_names(self, window, name):
        """[atom name] of an atom-list property (_NET_WM_STATE,
        _NET_WM_ALLOWED_ACTIONS), empty when it has none."""
        return [self.atom_name(atom) for atom in self.property_values(window, name) or []]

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

    def window_at(self, x, y):
        """The top-level window (a window manager's frame, or an unmanaged
        window) at a screen point, or None."""
        root = self._screen.root
        child = _quietly(lambda: root.translate_coords(root, x, y).child)
        return child.id if child else None

    def grabs_held(self):
        """[(device, status)] of the pointer and keyboard that some client
        holds grabbed, which then gets their input instead of the windows
        under them (a window manager in a move, a program's menu): found by
        grabbing each and letting go at once."""
        root = self._screen.root
        statuses = {X.AlreadyGrabbed: 'AlreadyGrabbed', X.GrabFrozen: 'GrabFrozen',
                    X.GrabInvalidTime: 'GrabInvalidTime', X.GrabNotViewable: 'GrabNotViewable'}
        held = []
        status = root.grab_pointer(False, 0, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE, X.CurrentTime)
        if status == X.GrabSuccess:
            self.d.ungrab_pointer(X.CurrentTime)
        else:
            held.append(('pointer', statuses.get(status, status)))
        status = root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync, X.CurrentTime)
        if status == X.GrabSuccess:
            self.d.ungrab_keyboard(X.CurrentTime)
        else:
            held.append(('keyboard', statuses.get(status, status)))
        self.d.sync()
        return held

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

    def fake_click(self, button=1):
        self.fake_button(button, True)
        time.sleep(_BUTTON_HOLD)
        self.fake_button(button, False)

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

    def frame_moves(self, frame, since):
        """[(x, y, width, height)] the window manager gave frame since the
        monotonic time since."""
        return [e['geometry'] for e in self.events
                if e['event'] == 'configure' and e['window'] == frame and e['time'] >= since]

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
        if event.type == X.ConfigureNotify:
            # A frame moved or resized by the window manager (a drag).
            if event.window.id in self._frames and event.event.id == x.root:
                self.add({'event': 'configure', 'window': event.window.id, 'time': now,
                          'geometry': (event.x, event.y, event.width, event.height)})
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


