"""Wine as the harness uses it: one installation as a bash environment
script describes it, private prefixes copied from its shared one, and the
processes running in a prefix.

Processes of one prefix share one wineserver, hence one Windows desktop:
one foreground window, one explorer.exe bound to whichever X display came
first, and `wineserver -k` in one test's cleanup would end every other
test's program. So each session copies the shared prefix (copy_prefix):
drive_c is hard-linked (Wine only reads it while a program runs; nothing
under it changes) and the registry files, which Wine rewrites by rename,
are copied. That takes ~30 ms instead of ~1 s and 700 MB; a full copy is
the fallback when the link fails (another file system).

  Wine                     Wine.from_env_script('scripts/wine-env.sh') is
                           the 64-bit one (WINE_ENV_SCRIPT), Wine.for_exe(exe)
                           the one an exe runs under
  build_tree               the build tree an exe belongs to
  copy_prefix              a private prefix from the shared one
  prefix_processes         [(pid, command line)] running in a prefix
  find_program_processes   [ProgramProcess] of a prefix running an exe
  fixed_frame              the frame Wine gives a captioned window of
                           fixed size, from the prefix's window metrics
"""

import collections
import os
import re
import shutil
import subprocess

import psutil

from facts import SOURCE_DIR
from harness.waits import DesktopError

WINE_ENV_SCRIPT = os.path.join(SOURCE_DIR, 'scripts', 'wine-env.sh')
WINE32_ENV_SCRIPT = os.path.join(SOURCE_DIR, 'tools', 'wine32', 'env.sh')
# What a Wine environment script takes from its caller to name the build
# tree and the prefix; given here from our own arguments alone, never
# inherited from whoever runs us.
_WINE_OWN_VARIABLES = ('VEXALUNE_WINEPREFIX', 'VEXALUNE_BUILD')
# Windows' frame of a window that has a caption and no sizing border
# (SM_CXFIXEDFRAME, SM_CYFIXEDFRAME): a constant, in Wine as in Windows.
FIXED_FRAME_BORDER = 3
# Where a prefix keeps the metrics Wine computes the non-client area from,
# and the line of the caption's height (pixels, without the 1 px line that
# SM_CYCAPTION adds below it). Wine 8 writes 18, Wine 10 25.
WINDOW_METRICS_KEY = '[Control Panel\\\\Desktop\\\\WindowMetrics]'
CAPTION_HEIGHT_VALUE = re.compile(r'^"CaptionHeight"="(\d+)"$', re.M)

FixedFrame = collections.namedtuple('FixedFrame', 'left top')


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

    @classmethod
    def for_exe(cls, exe):
        """The Wine an exe of a build tree runs under: the 32-bit one
        (tools/wine32/env.sh) for an i386 exe, the 64-bit one for another."""
        import pe  # as in find_program_processes
        script = WINE32_ENV_SCRIPT if pe.machine(exe) == 'i386' else WINE_ENV_SCRIPT
        return cls.from_env_script(script, build_dir=build_tree(exe))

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
        # The script sets WINEPREFIX itself, from VEXALUNE_WINEPREFIX or else
        # the build tree's: told nothing, it would boot the build's prefix
        # instead of env's, and that wineserver would outlive the session
        # with our stderr (CTest's pipe) open.
        env = dict(env, VEXALUNE_WINEPREFIX=env['WINEPREFIX'], VEXALUNE_SESSION_LOG=log_path)
        return subprocess.run(['bash', '-c', 'source "$1" && vexalune_start_session "$2" "$3" "$4"', '_',
                               self.script, str(attempts), str(seconds), str(keep)],
                              env=env, stdin=subprocess.DEVNULL).returncode == 0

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


def build_tree(path):
    """The build tree a file belongs to: the nearest directory above it with
    a CMakeCache.txt (bench programs sit one level down), or None."""
    directory = os.path.dirname(os.path.abspath(path))
    while not os.path.isfile(os.path.join(directory, 'CMakeCache.txt')):
        parent = os.path.dirname(directory)
        if parent == directory:
            return None
        directory = parent
    return directory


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


def prefix_processes(prefix):
    """[(pid, command line)] of the live processes running in prefix."""
    result = []
    for process in psutil.process_iter():
        try:
            if process.pid == os.getpid() or process.environ().get('WINEPREFIX') != prefix:
                continue
            command = ' '.join(process.cmdline()).strip()
            if process.status() == psutil.STATUS_ZOMBIE:
                continue
        except (psutil.NoSuchProcess, psutil.AccessDenied):
            continue
        result.append((process.pid, command))
    return result


ProgramProcess = collections.namedtuple('ProgramProcess', 'pid module_path machine')


def mapped_modules(pid, name):
    """Paths of the files named name (case ignored) that process pid has
    mapped: under Wine, a process maps the image of the exe it runs."""
    found = []
    try:
        maps = psutil.Process(pid).memory_maps(grouped=True)
    except (psutil.NoSuchProcess, psutil.AccessDenied):
        return found
    for mapped in maps:
        if os.path.basename(mapped.path).lower() == name.lower() and mapped.path not in found:
            found.append(mapped.path)
    return found


def find_program_processes(prefix, exe):
    """[ProgramProcess] of the processes of prefix that run exe: its name is
    in their command line (Wine shows the Windows path there; under an
    emulator the loader's arguments hold it) and its image is mapped in
    them, so the module path says which file runs."""
    # Imported here: pefile takes longer to import than the rest of this
    # module, and CTest's runner of every test program imports this one.
    import pe
    name = os.path.basename(exe)
    result = []
    for pid, command in prefix_processes(prefix):
        words = [w.replace('\\', '/').rsplit('/', 1)[-1].lower() for w in command.split()]
        if name.lower() not in words:
            continue
        modules = mapped_modules(pid, name)
        if len(modules) == 1:
            result.append(ProgramProcess(pid, modules[0], pe.machine(modules[0])))
        elif modules:
            result.append(ProgramProcess(pid, ' '.join(modules), None))
    return result


def fixed_frame(prefix):
    """FixedFrame(left, top): how far Wine puts the client area (with the
    menu bar) of a captioned window of fixed size from the window's outer
    corner, as the prefix's metrics make it: the border, and the border
    with the caption (SM_CYCAPTION: the caption height and its 1 px line).
    Wine leaves that frame for the window manager to draw, so a window the
    program puts at (x, y) has its X window at (x + left, y + top)."""
    with open(os.path.join(prefix, 'user.reg'), encoding='utf-8', errors='replace') as registry:
        text = registry.read()
    start = text.find('\n' + WINDOW_METRICS_KEY)
    if start < 0:
        raise DesktopError('no %s in %s/user.reg' % (WINDOW_METRICS_KEY, prefix))
    end = text.find('\n[', start + 1)
    caption = CAPTION_HEIGHT_VALUE.search(text[start:end if end >= 0 else len(text)])
    if caption is None:
        raise DesktopError('no CaptionHeight under %s in %s/user.reg' % (WINDOW_METRICS_KEY, prefix))
    return FixedFrame(FIXED_FRAME_BORDER, FIXED_FRAME_BORDER + int(caption.group(1)) + 1)
