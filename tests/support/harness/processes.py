"""Children that die with us.

SIGKILL from CTest's timeout gives Python no chance to clean up: every
process the harness starts (the X server, the window manager, the program)
is told by the kernel to die with its parent, so that they still go. Wine's
own helpers (wineserver, explorer) follow when their display and last
client are gone.
"""

import ctypes
import os
import signal
import subprocess

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child between fork and exec.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    os.setsid()


def spawn(args, **kwargs):
    """subprocess.Popen of a child that dies with us."""
    return subprocess.Popen(args, preexec_fn=_die_with_parent, **kwargs)


def stop_process(process, timeout=5):
    """Terminates a child and waits for it; kills it if it does not end
    within timeout seconds."""
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
