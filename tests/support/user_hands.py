#!/usr/bin/python3
"""A user's hands on the real program, at random but replayable: the pointer
sweeping in and out of the client area, menus opened with the mouse and the
keyboard and dismissed, the About box opened every way and closed every
way, the window minimised and restored, the focus taken away by another
window and given back, keys typed, the window dragged by its caption -
while the program is watched for what a user would notice.

Every run starts with the same opening (OPENING): each kind of episode at
least once, both menus opened with the mouse and with the keyboard, the
About box opened every way and closed every way (each opener with each
closer), so that no run leaves a kind of action out. Then comes the seeded
part: everything the hands do comes from random.Random(seed) alone, as a
plan of episodes that each start and end with the main window alone and
active (plan(seed)); points are fractions of the area they fall in, so the
same seed gives the same sequence wherever the window happens to be. A
failure names the seed and the episode.

The program must run with Wine's DirectInput trace on
(Session(..., extra_env=PROGRAM_ENV)): the hands read from it that the
keyboard is released whenever the main window loses the activation (to the
About box, to another window, minimised) and taken again when it comes back.

Checked after every episode:
  - the program is running;
  - every window ever mapped (the window watcher's record, so a box that
    lived for a moment counts) is the main window, the About box, the other
    window the hands opened, or a popup (menus, Wine's helpers);
  - never two About boxes at once, and one About box for each opening;
  - no menu left open, the main window shown;
  - frames go on: the client area's pixels change when the pointer moves
    to another spot of it;
  - the keyboard is acquired again (its last call in Wine's trace).
At the end of run(): every kind of episode was played, and the keyboard was
seen released and taken again. Checked at the end (finish): the text at the pointer on the clear colour,
exit through the menu with code 0 within 10 s, no process of the program
left.

Used by tests/e2e/test_user_hands.py (the opening and a minute, in the suite) and by
bench/soak.py --user-input (long runs with the soak's counters).

  /usr/bin/python3 tests/support/user_hands.py --seed 7 --list 20
      prints the opening and the first 20 episodes of a seed's plan,
      without a program.
"""

import argparse
import collections
import hashlib
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

from facts import MAIN_TITLE
from harness.pixels import TextLayout, rect_contains
from harness.session import ABOUT_TITLE
from harness.waits import DesktopError, poll

OTHER_TITLE = 'another window'

# The part of an X id that a client chooses; the rest names the client
# (the X server's default for its 256 clients).
X_ID_MASK = 0x1FFFFF

# A sweep moves the pointer at most 200 times a second: a pause after every
# ten moves. A pause after each move would be slower: on a loaded machine a
# sleep of 5 ms lasts about 20.
MOVES_PER_PAUSE = 10
MOVE_PAUSE = 0.05

# Two presses of the button this close in time and place are a double-click
# (Windows' defaults, which a new prefix keeps). On the menu bar Wine opens
# nothing for one, so a hand that presses again where it just pressed waits
# this long first, as a user's second, separate click would.
DOUBLE_CLICK_SECONDS = 0.5
DOUBLE_CLICK_PIXELS = 4

# A drag's first pull, in steps of 4 px: well past openbox's drag threshold
# (1 px in Debian's rc.xml, which the desktop keeps), which starts the move,
# and well within the 25 px the window may end away from where the drag went.
DRAG_PULL = 12
# How long the hand waits for the window to follow its pull, and how often
# it tries.
DRAG_HOLD_SECONDS = 5
DRAG_TRIES = 3

# Deadlines for things a user waits for (a box to open, a menu to close, a
# frame to change); polled, so only a fault waits them out. Generous: two
# cores shared with other programs rendering.
WAIT_SECONDS = 20
# The exit through the menu, as a user would accept it.
EXIT_SECONDS = 10

# Keys typed at the main window: none opens a menu (Alt, F10) or closes
# anything (Alt+F4).
TYPED_KEYS = (['%c' % c for c in 'abcdefghijklmnopqrstuvwxyz0123456789']
              + ['space', 'Return', 'Escape', 'Tab', 'BackSpace', 'Delete', 'Left', 'Right', 'Up', 'Down',
                 'Home', 'End', 'comma', 'period', 'slash', 'question', 'minus', 'shift+a', 'shift+z',
                 'ctrl+c', 'ctrl+v', 'F1', 'F5'])
# Keys typed at the open About box that leave it open (Enter, Space and Esc
# close it, and are closers of their own).
KEYS_IN_ABOUT = ['Tab', 'a', 'x', 'Left', 'Right', 'shift+Tab', '1']
# The arrows move the focus within the box's group of controls: under Wine,
# Right takes it from OK to the icon, after which Space presses nothing.
ARROWS = {'Left', 'Right'}

# (episode, weight): pointer sweeps make most of a user's input.
EPISODES = [('sweep', 30), ('click', 6), ('type', 10), ('menu', 14), ('about', 16), ('minimise', 6),
            ('focus_away', 8), ('drag', 6)]

# Every way the About box opens: its menu item by mouse and by mnemonics,
# and its two accelerators.
ABOUT_OPENERS = ['menu_mouse', 'menu_keyboard', 'alt+?', 'alt+/']
# Every way it closes: Esc and the close box (IDCANCEL), Enter (the default
# button), a click on OK and Space on OK (the focused button). Alt+F4 is
# the window manager's key here, the close box again.
ABOUT_CLOSERS = ['escape', 'enter', 'ok_button', 'space', 'close_box']

# Wine's DirectInput trace, which the program must run with: every Acquire
# and Unacquire of a device, after the id of the thread that made it; and
# the warnings of Wine's X11 driver, which say when it ignored what the
# window manager told it (a move, the focus) and so explain a failure. The
# other channels stay off: Wine's fixme lines come every frame, and the
# hands read the whole log again after each episode.
PROGRAM_ENV = {'WINEDEBUG': '-all,+dinput,warn+x11drv,warn+event'}
KEYBOARD_CALL = re.compile(r'^([0-9a-f]{4}):trace:dinput:dinput_device_(Acquire|Unacquire) iface ([0-9A-F]+)', re.M)
WINDOW_WARNING = re.compile(r'^[0-9a-f]{4}:warn:(?:x11drv|event):(.*)$', re.M)
# How many of them a failure quotes, the latest, each cut to this length.
WINDOW_WARNINGS_QUOTED = 4
WINDOW_WARNING_CHARS = 160


class HandsFailure(Exception):
    pass


# --------------------------------------------------------------------------
# The plan: a pure function of the seed

def _points(rng, count, inside_share):
    """[(area, fx, fy)]: 'client' points fall in the client area, 'screen'
    ones anywhere, mostly outside the client area."""
    points = []
    for _ in range(count):
        area = 'client' if rng.random() < inside_share else 'screen'
        points.append((area, round(rng.random(), 4), round(rng.random(), 4)))
    return points


def _sweep(rng, most=200):
    return _points(rng, rng.randint(5, most), rng.choice([1.0, 0.8, 0.5]))


def _keys(rng, choices, most):
    return [rng.choice(choices) for _ in range(rng.randint(1, most))]


def episode_params(kind, rng):
    if kind == 'sweep':
        return {'points': _sweep(rng)}
    if kind == 'click':
        return {'point': _points(rng, 1, 1.0)[0]}
    if kind == 'type':
        return {'keys': _keys(rng, TYPED_KEYS, 12)}
    if kind == 'menu':
        menu, opener = rng.choice(['file', 'help']), rng.choice(['mouse', 'alt', 'f10'])
        # F10 selects the first title, whatever the hand had in mind.
        return {'menu': 'file' if opener == 'f10' else menu, 'open': opener,
                # Right walks a menu the keyboard opened to the other title
                # (under a mouse resting on its title Wine's menu goes back
                # there; and once Right has wrapped round from the last title
                # to the first, Wine's menu ignores the next Right).
                'walk': 0 if opener == 'mouse' else rng.randint(0, 1), 'hover': rng.randint(0, 20),
                'dismiss': rng.choice(['escape', 'click_client', 'click_bar'])}
    if kind == 'about':
        during = []
        for _ in range(rng.randint(0, 3)):
            what = rng.choice(['sweep', 'keys', 'again'])
            if what == 'sweep':
                during.append(('sweep', _sweep(rng, 80)))
            elif what == 'keys':
                during.append(('keys', _keys(rng, KEYS_IN_ABOUT, 4)))
            else:
                # A user who clicks the main window and asks for the box
                # again, which a modal box must not allow.
                during.append(('again', rng.choice(ABOUT_OPENERS)))
        opener, closer = rng.choice(ABOUT_OPENERS), rng.choice(ABOUT_CLOSERS)
        if closer == 'space':
            # Space presses the focused button: a user who closes that way
            # has left the focus on OK.
            during = [(what, [key for key in value if key not in ARROWS] if what == 'keys' else value)
                      for what, value in during]
            during = [(what, value) for what, value in during if value]
        return {'open': opener, 'during': during, 'close': closer}
    if kind == 'minimise':
        return {'points': _sweep(rng, 60)}
    if kind == 'focus_away':
        return {'points': _sweep(rng, 60), 'back': rng.choice(['activate', 'click_client'])}
    if kind == 'drag':
        return {'to': (round(rng.uniform(0.05, 0.95), 4), round(rng.uniform(0.05, 0.95), 4)),
                'steps': rng.randint(3, 40)}
    raise ValueError(kind)


def plan(seed):
    """Yields (index, kind, params) forever, from the seed alone."""
    rng = random.Random(seed)
    kinds = [k for k, _ in EPISODES]
    weights = [w for _, w in EPISODES]
    index = 0
    while True:
        kind = rng.choices(kinds, weights)[0]
        yield index, kind, episode_params(kind, rng)
        index += 1


def opening():
    """[(kind, params)]: what every run plays first, the same each time.
    Each kind of episode comes at least once, so that no run depends on its
    seed for a behaviour to be exercised."""
    corners = [('client', 0.05, 0.05), ('client', 0.95, 0.05), ('client', 0.95, 0.95), ('client', 0.05, 0.95)]
    in_and_out = [('screen', 0.98, 0.98), ('client', 0.3, 0.6), ('screen', 0.02, 0.5), ('client', 0.7, 0.3)]
    episodes = [('sweep', {'points': corners + in_and_out}),
                ('click', {'point': ('client', 0.5, 0.5)}),
                ('type', {'keys': ['a', 'z', '0', 'space', 'Return', 'Escape', 'Tab', 'F1', 'ctrl+c', 'shift+a']})]
    # Both menus by their titles and by their mnemonics, F10 then Right to
    # the second, each way of dismissing them.
    for menu, how, walk, hover, dismiss in [('file', 'mouse', 0, 3, 'escape'),
                                            ('help', 'mouse', 0, 3, 'click_bar'),
                                            ('file', 'alt', 0, 2, 'click_client'),
                                            ('help', 'alt', 1, 0, 'escape'),
                                            ('file', 'f10', 1, 2, 'click_bar'),
                                            ('file', 'f10', 0, 0, 'click_client')]:
        episodes.append(('menu', {'menu': menu, 'open': how, 'walk': walk, 'hover': hover, 'dismiss': dismiss}))
    # The About box: each opener with each closer. With the first closer
    # the box is asked for again (each opener once) while it is open; with
    # the second, keys that leave it open are typed at it; with the third,
    # the pointer sweeps over it.
    for number, opener in enumerate(ABOUT_OPENERS):
        for closer in ABOUT_CLOSERS:
            during = {ABOUT_CLOSERS[0]: [('again', ABOUT_OPENERS[(number + 1) % len(ABOUT_OPENERS)])],
                      ABOUT_CLOSERS[1]: [('keys', KEYS_IN_ABOUT)],
                      ABOUT_CLOSERS[2]: [('sweep', corners)]}.get(closer, [])
            episodes.append(('about', {'open': opener, 'during': during, 'close': closer}))
    episodes += [('minimise', {'points': in_and_out}),
                 ('focus_away', {'points': in_and_out, 'back': 'activate'}),
                 ('focus_away', {'points': corners, 'back': 'click_client'}),
                 ('drag', {'to': (0.6, 0.5), 'steps': 20})]
    return episodes


OPENING = opening()


def describe(index, kind, params, part=''):
    """One line for the log: the points of a sweep are summed up. part
    names the opening's episodes."""
    shown = dict(params)
    for key in ('points',):
        if key in shown:
            shown[key] = '%d points, digest %s' % (len(shown[key]), _digest(shown[key]))
    if 'during' in shown:
        shown['during'] = [(what, '%d points, digest %s' % (len(value), _digest(value)) if what == 'sweep'
                            else value) for what, value in shown['during']]
    return '%s#%d %s %s' % (part and part + ' ', index, kind, shown)


def _digest(value):
    return hashlib.sha1(repr(value).encode()).hexdigest()[:8]


# --------------------------------------------------------------------------
# The hands

class Hands:
    """Drives one running program's main window through a seed's plan.

    session = Session(exe, extra_env=PROGRAM_ENV) ...
    hands = Hands(session, window, seed)
    hands.run(seconds=60)         # the opening, then the seed's plan for a
                                  # minute, or episodes=N, or until stop()
    hands.finish()                # end checks and the exit through the menu
    """

    def __init__(self, session, window, seed, log=None, replay=''):
        self.session, self.window, self.seed = session, window, seed
        self.replay = replay
        self.log = log or (lambda line: None)
        self.plan = plan(seed)
        self.counts = collections.Counter()
        self.opening_played = 0
        self.opening_seconds = 0.0
        # Times the keyboard was seen released and taken again.
        self.keyboard_rounds = 0
        self._keyboard = None
        self.moves = 0
        self.move_seconds = 0.0
        self.abouts_opened = 0
        self.current = None
        self.history = collections.deque(maxlen=30)
        self._watched = 0
        self._abouts_shown = set()
        self._abouts_seen = set()
        self._stop = threading.Event()
        self._menu_bar = None
        self._last_press = None  # (time, x, y) of the hands' last button press
        self._episode_log = 0  # where the program's log stood when the episode began
        self._client = None

    # -- geometry, looked up each time: drags move the window

    def client(self):
        """The client area on the screen; where it was, while the window is
        minimised."""
        if self._client is not None and not self.session.x.is_viewable(self.window):
            return self._client
        self._client = self.session.client_area(self.window, timeout=WAIT_SECONDS)
        return self._client

    def screen_size(self):
        attributes = self.session.x.attributes(self.session.x.root)
        return attributes.width, attributes.height

    def resolve(self, point):
        """Screen coordinates of a planned (area, fx, fy)."""
        area, fx, fy = point
        if area == 'client':
            x, y, width, height = self.client()
        else:
            (width, height), x, y = self.screen_size(), 0, 0
        return x + min(int(fx * width), width - 1), y + min(int(fy * height), height - 1)

    # -- running

    def stop(self):
        """Makes run() return after the episode under way."""
        self._stop.set()

    def run(self, seconds=None, episodes=None):
        """Plays the opening to its end (stop() waits for it), then the
        seed's plan until seconds have passed since the plan began, episodes
        of it have been played or stop() was called. Fails unless every kind
        of episode was played and the keyboard was seen released and taken
        again. Raises HandsFailure."""
        self.current = 'the keyboard acquired at start-up, calibration of the menu bar'
        try:
            self.find_keyboard()
            self.calibrate()
        except (DesktopError, subprocess.SubprocessError) as error:
            self.fail(str(error))
        started = time.monotonic()
        for index, (kind, params) in enumerate(OPENING):
            # Spots of the frame check apart from the plan's first ones.
            self.play(describe(index, kind, params, 'opening'), kind, params, 1000 + index)
            self.opening_played += 1
        self.opening_seconds = time.monotonic() - started
        started = time.monotonic()
        for index, kind, params in self.plan:
            if self._stop.is_set() or (episodes is not None and index >= episodes):
                break
            if seconds is not None and time.monotonic() - started >= seconds:
                break
            self.play(describe(index, kind, params), kind, params, index)
        self.current = None
        missing = [kind for kind, _ in EPISODES if not self.counts[kind]]
        if missing or not self.keyboard_rounds:
            self.fail('kinds of episode never played: %s; keyboard released and taken again %d times'
                      % (', '.join(missing) or 'none', self.keyboard_rounds))
        return self.counts

    def play(self, description, kind, params, index):
        self.current = description
        self.history.append(description)
        self.log(description)
        self._episode_log = self.session.log_size()
        try:
            getattr(self, 'do_' + kind)(**params)
            self.check(index)
        except (DesktopError, subprocess.SubprocessError) as error:
            self.fail(str(error))
        self.counts[kind] += 1

    def fail(self, what):
        # The seed first: a log cut to a failure's first line (pytest's
        # short summary, cut to a line's length) still tells how to replay it.
        # Wine's word on the window comes on that line too.
        warnings = WINDOW_WARNING.findall(self.session.log_since(self._episode_log))
        said = ' | '.join(w[:WINDOW_WARNING_CHARS] for w in warnings[-WINDOW_WARNINGS_QUOTED:]) or 'none'
        raise HandsFailure('seed %d: %s; Wine\'s last window warnings this episode: %s\n  episode %s\n'
                           '  screen: %s\n  replay: %s'
                           % (self.seed, what, said, self.current or '(none)', self.save_screen(),
                              self.replay or 'the same command with --seed %d' % self.seed))

    def save_screen(self):
        """A picture of the whole screen as the failure left it."""
        path = os.path.join(tempfile.gettempdir(), 'user-hands-%d-%d.png' % (self.seed, os.getpid()))
        try:
            self.session.screenshot().save(path)
            return path
        except Exception as error:  # the failure itself matters more
            return 'none (%s)' % error

    def summary(self):
        rate = self.moves / self.move_seconds if self.move_seconds else 0.0
        return ('seed %d: %d episodes (%d of the opening, in %.0f s) %s; keyboard released and taken again %d times; '
                '%d pointer moves (%.0f a second while sweeping); %d About boxes'
                % (self.seed, sum(self.counts.values()), self.opening_played, self.opening_seconds,
                   dict(sorted(self.counts.items())), self.keyboard_rounds, self.moves, rate, self.abouts_opened))

    # -- the keyboard, as Wine's trace shows it

    def keyboard_calls(self):
        """['Acquire'|'Unacquire'] of the program's keyboard, in the order
        Wine traced them."""
        return [name for _, name, device in KEYBOARD_CALL.findall(self.session.program_log(0))
                if device == self._keyboard]

    def find_keyboard(self):
        """The device the program acquires first, at start-up: its keyboard."""
        try:
            first = poll(lambda: KEYBOARD_CALL.findall(self.session.program_log(0)), WAIT_SECONDS,
                         what='the keyboard acquired at start-up in Wine\'s trace')[0]
        except DesktopError as error:
            self.fail('%s (is the program running with %r?)' % (error, PROGRAM_ENV))
        if first[1] != 'Acquire':
            self.fail('the first keyboard call traced is %r, not an Acquire' % (first,))
        self._keyboard = first[2]

    def wait_keyboard(self, since, name, why):
        """The number of keyboard calls up to the first `name` after the
        first `since`, polled for."""
        def found():
            self.session.check_running()
            calls = self.keyboard_calls()
            return next((index + 1 for index in range(since, len(calls)) if calls[index] == name), None)
        try:
            return poll(found, WAIT_SECONDS, what='%s of the keyboard %s' % (name, why))
        except DesktopError as error:
            self.fail('%s; calls traced since: %r' % (error, self.keyboard_calls()[since:]))

    def check_keyboard_acquired(self):
        """The main window is active between episodes: the keyboard's last
        call must be an Acquire."""
        calls = []

        def acquired():
            self.session.check_running()
            calls[:] = self.keyboard_calls()
            return calls and calls[-1] == 'Acquire'
        try:
            poll(acquired, WAIT_SECONDS, what='the keyboard acquired with the main window active')
        except DesktopError as error:
            self.fail('%s; last calls traced: %r' % (error, calls[-4:]))

    # -- the menu bar, measured once: where each menu's popup opens is
    # where its title starts on the bar

    def calibrate(self):
        s = self.session
        s.focus(self.window)
        origin = s.geometry(self.window)
        lefts = {}
        for menu, key in (('file', 'alt+f'), ('help', 'alt+h')):
            s.key(key, window=self.window)
            popup = self.wait_one_popup('the %s menu' % menu)
            lefts[menu] = popup[1][0] - origin[0]
            self.dismiss_menu_with_escape()
        if not lefts['file'] < lefts['help']:
            self.fail('menus out of order on the bar: %r' % lefts)
        self._menu_bar = lefts
        self.check(-1)

    def bar_point(self, menu):
        """Screen point on a menu's title in the bar (between the window's
        top and the client area)."""
        window, client = self.session.geometry(self.window), self.client()
        return window[0] + self._menu_bar[menu] + 12, (window[1] + client[1]) // 2

    def popup_menu(self, popup):
        """Which menu a popup is, by where it opened."""
        left = popup[1][0] - self.session.geometry(self.window)[0]
        return min(self._menu_bar, key=lambda menu: abs(self._menu_bar[menu] - left))

    # -- input

    def sweep(self, points):
        self.move_through([self.resolve(point) for point in points])

    def move_through(self, screen_points):
        started = time.monotonic()
        self.session.move_through(screen_points, MOVES_PER_PAUSE, MOVE_PAUSE)
        self.move_seconds += time.monotonic() - started
        self.moves += len(screen_points)

    def wait_out_double_click(self, x, y):
        """Before a press at (x, y): never the second half of a double-click."""
        if self._last_press is None:
            return
        when, last_x, last_y = self._last_press
        if abs(x - last_x) <= DOUBLE_CLICK_PIXELS and abs(y - last_y) <= DOUBLE_CLICK_PIXELS:
            time.sleep(max(0.0, when + DOUBLE_CLICK_SECONDS - time.monotonic()))

    def click(self, x, y):
        self.wait_out_double_click(x, y)
        self.session.click(x, y)
        self._last_press = (time.monotonic(), x, y)

    def wait_one_popup(self, what):
        # While a menu hands over to the next one, both may show for a moment.
        def one():
            self.session.check_running()
            popups = self.session.popups()
            return popups[0] if len(popups) == 1 else None
        try:
            return poll(one, WAIT_SECONDS, what=what)
        except DesktopError as error:
            self.fail('%s; popups shown: %r' % (error, self.session.popups()))

    def wait_menu(self, menu):
        """The one popup, once it is menu's."""
        def found():
            popup = self.wait_one_popup('a menu')
            return popup if self.popup_menu(popup) == menu else None
        return poll(found, WAIT_SECONDS, what='the %s menu to be the one open' % menu)

    def wait_no_popup(self, what):
        poll(lambda: not self.session.popups(), WAIT_SECONDS, what=what)

    def dismiss_menu_with_escape(self):
        # The first Esc closes the popup, the second leaves the menu bar.
        self.session.key('Escape', 'Escape')
        self.wait_no_popup('the menu to close after Esc')

    # -- episodes

    def do_sweep(self, points):
        self.sweep(points)

    def do_click(self, point):
        self.click(*self.resolve(point))

    def do_type(self, keys):
        self.session.key(*keys, window=self.window)

    def do_menu(self, menu, open, walk, hover, dismiss):
        s = self.session
        if open == 'mouse':
            self.click(*self.bar_point(menu))
        else:
            # The hand that is on the keys left the mouse on the client
            # area: a pointer resting on the bar takes the menu back to its
            # title whenever Wine's popups change under it.
            client = self.client()
            s.move_pointer(client[0] + client[2] - 20, client[1] + client[3] - 20)
            if open == 'alt':
                s.key('alt+' + menu[0], window=self.window)
            else:
                # F10 selects the first title; Down opens it.
                s.key('F10', 'Down', window=self.window)
        popup = self.wait_one_popup('the %s menu to open (%s)' % (menu, open))
        opened = menu
        if self.popup_menu(popup) != opened:
            self.fail('the %s menu opened instead of the %s menu' % (self.popup_menu(popup), opened))
        # Right walks along the bar, the popups following; there are two
        # menus.
        # One press at a time, each seen done, as a user watching the menus.
        for _ in range(walk):
            s.key('Right')
            opened = ({'file', 'help'} - {opened}).pop()
            popup = self.wait_menu(opened)
        # The pointer over the popup's items, never clicking them.
        x, y, width, height = popup[1]
        if hover:
            self.move_through([(x + width * (i + 1) // (hover + 2), y + height // 2) for i in range(hover)])
        if dismiss == 'escape':
            self.dismiss_menu_with_escape()
        elif dismiss == 'click_client':
            client = self.client()
            self.click(client[0] + client[2] // 2, client[1] + client[3] - 40)
            self.wait_no_popup('the menu to close after a click in the client area')
        else:
            # A click on the open menu's title closes a menu the mouse
            # opened; one the keyboard opened stays under Wine, and the
            # user's next try is Esc.
            self.click(*self.bar_point(self.popup_menu(s.popups()[0])))
            try:
                poll(lambda: not s.popups(), 3, what='')
            except DesktopError:
                pass
            self.dismiss_menu_with_escape()

    def open_about(self, how, target=None):
        s = self.session
        target = target or self.window
        if how == 'menu_mouse':
            self.click(*self.bar_point('help'))
            popup = self.wait_one_popup('the help menu to open')
            if self.popup_menu(popup) != 'help':
                # Its one item would end the program.
                self.fail('a click on the help menu opened the %s menu: %r' % (self.popup_menu(popup), popup))
            x, y, width, height = popup[1]
            self.click(x + width // 2, y + height // 2)
        elif how == 'menu_keyboard':
            s.key('alt+h', 'a', window=target)
        elif how == 'alt+?':
            s.key('alt+question', window=target)
        else:
            s.key('alt+slash', window=target)

    def do_about(self, open, during, close):
        s = self.session
        since = len(self.keyboard_calls())
        self.open_about(open)
        about = s.wait_window(ABOUT_TITLE, timeout=WAIT_SECONDS)
        self.abouts_opened += 1
        # Seen here by its name; the watcher, behind on a loaded machine,
        # may reach its map only after it is gone and can no longer read it.
        self._abouts_seen.add(about)
        released = self.wait_keyboard(since, 'Unacquire', 'with the About box active')
        self.check_windows()
        for what, value in during:
            if what == 'sweep':
                self.sweep(value)
            elif what == 'keys':
                s.key(*value, window=about)
            else:
                self.ask_again(value)
            self.check_windows()
            shown = s.windows(ABOUT_TITLE)
            if [window for window, _, _ in shown] != [about]:
                self.fail('About boxes shown after %s %r: %r, not the one box 0x%x'
                          % (what, value if what == 'again' else '', shown, about))
        self.close_about(about, close)
        s.wait_no_window(ABOUT_TITLE, WAIT_SECONDS)
        self.wait_keyboard(released, 'Acquire', 'after the About box closed')
        self.keyboard_rounds += 1

    def ask_again(self, how):
        """A click on the main window's client area, then the box asked for
        again: a modal box keeps the activation and the keys, and the
        disabled main window opens no menu."""
        s = self.session
        client = self.client()
        self.click(client[0] + client[2] - 30, client[1] + client[3] - 30)
        if how == 'menu_mouse':
            self.click(*self.bar_point('help'))
            try:
                popup = poll(s.popups, 1.0, what='a popup')
            except DesktopError:
                return
            self.fail('the main window opened its %s menu while the About box was open: %r'
                      % (self.popup_menu(popup[0]), popup))
        self.open_about(how, target=self.window)

    def close_about(self, about, how):
        self.session.close_about_box(about, {'close_box': 'close box', 'ok_button': 'OK', 'escape': 'Esc',
                                             'enter': 'Enter', 'space': 'Space'}[how])

    def do_minimise(self, points):
        s = self.session
        where = s.frame_geometry(self.window)
        since = len(self.keyboard_calls())
        s.minimize(self.window)
        released = self.wait_keyboard(since, 'Unacquire', 'minimised')
        self.sweep(points)
        s.check_running()
        s.restore(self.window)
        self.wait_keyboard(released, 'Acquire', 'restored')
        self.keyboard_rounds += 1
        # The window manager shows the window growing out of its icon for a
        # moment; it ends where it was.
        poll(lambda: s.frame_geometry(self.window) == where, WAIT_SECONDS,
             what='the restored window back at %r (it is at %r)' % (where, s.frame_geometry(self.window)))

    def do_focus_away(self, points, back):
        s = self.session
        width, height = self.screen_size()
        since = len(self.keyboard_calls())
        other = s.open_other_window(OTHER_TITLE, (width - 260, height - 120))
        try:
            # A new window gets the focus from the window manager.
            other_window = poll(lambda: [w for w, _, _ in s.windows(OTHER_TITLE) if s.x.active_window() == w],
                                WAIT_SECONDS, what='the other window to be shown and active')[0]
            released = self.wait_keyboard(since, 'Unacquire', 'with another window active')
            self.sweep(points)
            if back == 'click_client' and not self.covers(s.frame_geometry(other_window), self.client()):
                client = self.client()
                self.click(client[0] + 20, client[1] + 20)
                poll(lambda: s.x.active_window() == self.window, WAIT_SECONDS,
                     what='the main window to be active after a click on it')
            else:
                s.focus(self.window)
            self.wait_keyboard(released, 'Acquire', 'with the main window active again')
            self.keyboard_rounds += 1
        finally:
            other.close()
        s.wait_no_window(OTHER_TITLE, WAIT_SECONDS)

    @staticmethod
    def covers(rect, client):
        """Whether rect overlaps the client area's top-left corner, where a
        click goes."""
        return rect_contains(rect, client[0] + 20, client[1] + 20)

    def do_drag(self, to, steps):
        s = self.session
        size = s.frame_geometry(self.window)[2:]
        extents = s.x.property_values(self.window, '_NET_FRAME_EXTENTS')  # left, right, top, bottom
        width, height = self.screen_size()
        target = (int(to[0] * (width - size[0])), int(to[1] * (height - size[1])))
        pressed = time.monotonic()
        down_before = []  # buttons the X server held down before each press
        # A press that the window manager does not get (Wine may still hold
        # the pointer a moment after a menu closed) moves nothing: as a user
        # would, the hand lets go and tries again.
        for _ in range(DRAG_TRIES):
            frame = s.frame_geometry(self.window)
            # The caption's middle, away from the buttons at its ends.
            grab = (frame[0] + frame[2] // 2, frame[1] + extents[2] // 2)
            self.wait_out_double_click(*grab)
            s.move_pointer(*grab)
            down_before.append(s.x.buttons_down())
            s.press_button()
            self._last_press = (time.monotonic(),) + grab
            try:
                if not self.pull_until_held(grab, frame, target):
                    continue
                for step in range(1, steps + 1):
                    s.move_pointer(grab[0] + (target[0] - frame[0]) * step // steps,
                                   grab[1] + (target[1] - frame[1]) * step // steps)
                    time.sleep(MOVE_PAUSE / MOVES_PER_PAUSE)
                break
            finally:
                s.release_button()
        else:
            s.sync_watcher()
            moves = s.watcher.frame_moves(s.x.frame_of(self.window), pressed)
            self.fail('the window did not take hold of the drag in %d tries (it is at %r; buttons down before '
                      'each press: %r; its frame\'s moves since the first press: %s; the window manager allows '
                      '%s; its state: %s; %s)'
                      % (DRAG_TRIES, s.frame_geometry(self.window), down_before, moves[:12] or 'none',
                         self.atom_names('_NET_WM_ALLOWED_ACTIONS', '_NET_WM_ACTION_'),
                         self.atom_names('_NET_WM_STATE', '_NET_WM_STATE_'), s.input_state(*grab)))

        # The window manager resists at the screen's edges; the rest must follow.
        def followed():
            moved = s.frame_geometry(self.window)
            return math.hypot(moved[0] - target[0], moved[1] - target[1]) <= 25 and moved
        moved = poll(followed, WAIT_SECONDS, what='the window to follow the drag to %r (it is at %r)'
                     % (target, s.frame_geometry(self.window)))
        if tuple(moved[2:]) != tuple(size):
            self.fail('the drag changed the size: %r to %r' % (size, moved[2:]))

    def atom_names(self, prop, prefix):
        """The main window's atom-list property, short names: 'MOVE, CLOSE'."""
        names = self.session.x.atom_names(self.window, prop)
        return ', '.join(n[len(prefix):] if n.startswith(prefix) else n for n in names) or 'nothing'

    def pull_until_held(self, grab, frame, target):
        """With the button down at grab: a short pull toward the target, past
        the window manager's drag threshold, and a look that the window
        follows, as a hand does. On a loaded machine the window manager
        handles the press late, and would take the pointer's position at
        that moment, after the whole way, as the drag's start."""
        s = self.session
        direction = 1 if target[0] >= frame[0] else -1
        for pull in range(4, DRAG_PULL + 1, 4):
            s.move_pointer(grab[0] + direction * pull, grab[1])
        try:
            poll(lambda: s.frame_geometry(self.window)[0] != frame[0], DRAG_HOLD_SECONDS, what='')
            return True
        except DesktopError:
            return False

    # -- checks

    def check(self, index):
        """The state between two episodes: running, only our windows ever,
        one About box at a time, no menu open, frames going on."""
        s = self.session
        s.check_running()
        # The watcher's record, caught up with the X server.
        s.sync_watcher()
        self.check_windows()
        shown = s.windows(ABOUT_TITLE)
        if shown:
            self.fail('an About box is still shown: %r' % shown)
        if s.popups():
            self.fail('a menu is still open: %r' % s.popups())
        if not s.x.is_viewable(self.window):
            self.fail('the main window is not shown')
        if len(self._abouts_seen) != self.abouts_opened:
            self.fail('%d About boxes were mapped for %d openings'
                      % (len(self._abouts_seen), self.abouts_opened))
        self.check_keyboard_acquired()
        self.check_frames(index)

    def check_windows(self):
        """Replays the watcher's record since the last look: every mapped
        window must be ours, and no two About boxes may be mapped at once."""
        self.session.check_running()
        events = self.session.watcher.events
        for event in events[self._watched:]:
            window = event['window']
            if event['event'] == 'map':
                name = event.get('name')
                if name == ABOUT_TITLE:
                    self._abouts_seen.add(window)
                    self._abouts_shown.add(window)
                    if len(self._abouts_shown) > 1:
                        self.fail('two About boxes shown at once: %s'
                                  % ', '.join('0x%x' % w for w in sorted(self._abouts_shown)))
                elif (name not in (MAIN_TITLE, OTHER_TITLE) and not event.get('override_redirect')
                      and not self.window_managers_own(window) and not self.programs_own_gone(event)):
                    self.fail('a window that is none of ours was shown: %r' % event)
            elif event['event'] in ('unmap', 'destroy'):
                self._abouts_shown.discard(window)
        self._watched = len(events)

    def programs_own_gone(self, event):
        """Whether a map is of a window the program made on its main
        window's X connection that was gone before the watcher could look
        at it (a menu that opened and closed at once, or an About box
        closed at once, on a loaded machine): its name and geometry could
        not be read, since it went while the watcher read it or before. A
        window of the program's that stays up, a message box say, is read
        and judged by its name."""
        unread = event.get('name') is None and event.get('geometry') is None
        return unread and event['window'] & ~X_ID_MASK == self.window & ~X_ID_MASK

    def window_managers_own(self, window):
        """Whether the window manager made window (a frame whose map came
        before the watcher knew it as one): the X server hands each client
        its own block of ids, and the window manager's check window is one
        of its own."""
        manager = self.session.x.window_manager()
        return manager is not None and window & ~X_ID_MASK == manager & ~X_ID_MASK

    def check_frames(self, index):
        """Moves the pointer to another spot of the client area and waits for
        the text to show there: the frames go on and follow the pointer."""
        client = self.client()
        pointer = self.session.x.pointer()
        # A spot that depends on nothing random, away from the pointer.
        spot = (40 + (index * 137) % (client[2] - 340), 40 + (index * 89) % (client[3] - 90))
        if math.hypot(client[0] + spot[0] - pointer[0], client[1] + spot[1] - pointer[1]) < 120:
            spot = (client[2] - 320 - spot[0] + 40, client[3] - 60 - spot[1] + 40)
        self.text_at(spot, 'frames stopped')

    def text_at(self, spot, what):
        """Moves the pointer to spot (client coordinates) and polls until the
        text shows there, on the clear colour and nowhere else; returns the
        TextLayout seen."""
        s = self.session
        client = self.client()
        s.move_pointer(client[0] + spot[0], client[1] + spot[1])
        seen = []

        def shown():
            s.check_running()
            layout = TextLayout(s.screenshot(client), spot)
            seen[:] = [layout]
            return layout.text_in_box_only() and layout
        try:
            return poll(shown, WAIT_SECONDS, 0.1, what='the text at the pointer')
        except DesktopError as error:
            self.fail('%s: after the pointer moved to %r in the client area %r, the text is not (only) '
                      'there on the clear colour (%s): %r' % (what, spot, client, error, seen))

    def finish(self, exit_how='menu_mouse'):
        """End checks: the text at the pointer, then the exit through the
        File menu (its one item), code 0 within EXIT_SECONDS, no process of
        the program left. Returns the seconds the exit took."""
        s = self.session
        self.current = 'finish'
        try:
            self.check_windows()
            layout = self.text_at((150, 200), 'at the end')
            self.log('text at the pointer: %r' % layout)
            if exit_how == 'menu_mouse':
                self.click(*self.bar_point('file'))
                popup = self.wait_one_popup('the file menu to open')
                if self.popup_menu(popup) != 'file':
                    self.fail('a click on the file menu opened the %s menu' % self.popup_menu(popup))
                x, y, width, height = popup[1]
                asked = time.monotonic()
                self.click(x + width // 2, y + height // 2)
            else:
                asked = time.monotonic()
                s.key('alt+f', 'x', window=self.window)
            try:
                code = s.wait_exit(EXIT_SECONDS)
            except DesktopError as error:
                self.fail('exit through the menu: %s' % error)
            took = time.monotonic() - asked
            if code != 0:
                self.fail('exit through the menu gave exit code %d' % code)
            try:
                poll(lambda: not s.program_processes(), WAIT_SECONDS, what='no program process')
            except DesktopError:
                self.fail('program processes left: %r' % s.program_processes())
            return took
        except (DesktopError, subprocess.SubprocessError) as error:
            self.fail(str(error))


class HandsThread(threading.Thread):
    """Hands running in a thread of their own until stop(), for a soak that
    samples counters meanwhile. After join, .failure holds the failure's
    text, or None."""

    def __init__(self, hands):
        super().__init__(daemon=True)
        self.hands = hands
        self.failure = None

    def run(self):
        try:
            self.hands.run()
        except HandsFailure as error:
            self.failure = str(error)
        except Exception as error:  # reported, not swallowed: the soak prints it
            self.failure = '%s: %s\n  seed %d, episode %s' % (type(error).__name__, error, self.hands.seed,
                                                               self.hands.current)

    def stop(self, timeout=300):
        self.hands.stop()
        self.join(timeout)


def new_seed():
    return random.SystemRandom().randrange(1 << 31)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--seed', type=int, required=True)
    parser.add_argument('--list', type=int, default=20, help='how many episodes to print')
    args = parser.parse_args(argv)
    for index, (kind, params) in enumerate(OPENING):
        print(describe(index, kind, params, 'opening'))
    for (index, kind, params) in plan(args.seed):
        if index >= args.list:
            break
        print(describe(index, kind, params))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
