"""The project's harness: a Windows program under Wine on a private desktop,
looked at from outside as a user sees it. Used alike by the end-to-end
tests, CTest's runner of the Windows test programs, the benchmark, the soak
and scripts/run.sh. tests/support must be on the module path
(PYTHONPATH=tests/support, or pytest.ini's pythonpath).

  waits      DesktopError, poll, poll_never, and how long things may take
  processes  children that die with us (spawn, stop_process)
  xclient    the X protocol (python3-xlib): XConnection, WindowWatcher,
             FrameCounter, OtherWindow
  desktop    Xvfb and openbox: Desktop
  wine       Wine as a bash environment script describes it, private
             prefixes, the processes of a prefix (psutil)
  session    Session: one program in a prefix of its own on a desktop, and
             what it returns (FirstFrame)
  pixels     screenshots as Pillow images (Image) and the text-layout
             analysis (TextLayout)
  verdict    the one verdict on a failed run, which alone says whether it
             is run again, and the record of second runs

Commands, run as python3 -m harness.NAME:
  headless   scripts/run.sh without a display: the program shown, a PNG of
             its window, closed with Alt+F4
  fixture    CTest's fixtures: the desktop and Wine session a run shares
  wine_run   CTest's emulator: one Windows test program under Wine, and why
             it failed

Modules import what they use from each other by name
(from harness.wine import Wine); nothing is gathered here.
"""
