"""A private desktop: an Xvfb that picks its own display (-displayfd), and
Debian's openbox on it, started after it and waited for until it has
started (its --startup command has run), with a theme whose frame
measures what Wine 8's does (tests/support/openbox); or no window manager
at all (window_manager=False).

    with Desktop() as d:                # Desktop(window_manager=False,
        d.display, d.x                  #         xvfb_args=['-extension', 'GLX'])
        d.screenshot(rect)              # harness.pixels.Image
"""

import os
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import time

from facts import SOURCE_DIR
from harness.pixels import Image
from harness.processes import spawn, stop_process
from harness.waits import DesktopError, poll
from harness.xclient import XConnection

# Where openbox finds the theme of the project's desktops (themes/NAME/openbox-3).
OPENBOX_DATA = os.path.join(SOURCE_DIR, 'tests', 'support', 'openbox')
SCREEN = '1024x768x24'

# Desktops started and not yet stopped, for stop_all_desktops().
_live_desktops = set()


class Xvfb:
    """A private virtual X server on a display number it picks itself."""

    def __init__(self, extra_args=(), screen=SCREEN):
        # Xvfb writes the number to -displayfd once it accepts connections.
        read_end, write_end = os.pipe()
        args = ['Xvfb', '-displayfd', str(write_end), '-screen', '0', screen, '-nolisten', 'tcp'] + list(extra_args)
        self.process = spawn(args, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
        stop_process(self.process)


class WindowManager:
    """Debian's openbox on a display, with no session management and a
    configuration of the project's own: Debian's default one (key and mouse
    bindings as a user has them), but with the theme in OPENBOX_DATA, whose
    frame measures what Wine 8's does. Nothing of the user's home is read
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
        # Openbox names itself on the root window (_NET_SUPPORTING_WM_CHECK)
        # before it has finished starting, and a window mapped in between is
        # never managed: it stays unmapped. The command it runs once started
        # is the sign that it manages what is mapped from then on.
        started = os.path.join(workdir, 'openbox-started')
        self.process = spawn(['openbox', '--sm-disable', '--config-file', config,
                              '--startup', shlex.join(['touch', started])], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

        def taken_over():
            if self.process.poll() is not None:
                raise DesktopError('openbox ended with exit code %d' % self.process.returncode)
            return os.path.exists(started) and connection.window_manager()
        poll(taken_over, timeout, 0.02, what='openbox to take over the display')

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
        stop_process(self.process)


class Desktop:
    """A private display with (by default) a window manager on it."""

    def __init__(self, window_manager=True, xvfb_args=(), screen=SCREEN):
        self.want_window_manager = window_manager
        self.xvfb_args = list(xvfb_args)
        self.screen = screen
        # What start() makes and stop() ends.
        self.xvfb = self.x = self.window_manager = self.display = self.workdir = None

    def start(self):
        try:
            self.workdir = tempfile.mkdtemp(prefix='vexalune-desktop-')
            self.xvfb = Xvfb(self.xvfb_args, self.screen)
            self.display = self.xvfb.display
            self.x = XConnection(self.display)
            if self.want_window_manager:
                # No Wine settings: the window manager is no Wine process
                # and must not count as one left in a prefix.
                env = {k: v for k, v in os.environ.items() if not k.startswith('WINE')}
                env['DISPLAY'] = self.display
                self.window_manager = WindowManager(self.x, env, self.workdir)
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

    def screenshot(self, rect=None):
        """Image of a screen rectangle (x, y, width, height), by default the
        whole screen; the mouse pointer is left out."""
        if rect is None:
            attributes = self.x.attributes(self.x.root)
            rect = (0, 0, attributes.width, attributes.height)
        return Image(rect, self.x.picture(rect))


def stop_all_desktops():
    """Stops every desktop still up: for a process that is ending on a
    signal, whose with blocks will not run."""
    for desktop in list(_live_desktops):
        desktop.stop()
