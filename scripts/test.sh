#!/usr/bin/env bash
# Builds both presets and runs every test of the 64-bit build under Wine:
# unit tests, tests against Wine's real platform, resource and end-to-end
# tests. Then the release tier: the 32-bit build, as shipped, under an
# emulated 32-bit Wine (made once per machine by tools/wine32/setup.sh), on
# the same desktop; VEXALUNE_RELEASE_TIER=0 leaves it out. Exits non-zero
# when anything fails. The 64-bit ctest runs as many jobs as the machine
# has cores; extra arguments go to it (e.g. -j1 for a serial run, -R e2e).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
started=$SECONDS

scripts/deps.sh

for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset"
done

source scripts/wine-env.sh
vexalune_ensure_prefix

# Tests that need a window share a private desktop (Xvfb and openbox), whatever
# $DISPLAY says: they must not pop up on a real desktop, nor depend on one. The
# end-to-end tests start desktops of their own. The desktop ends with this
# script, also when it is killed.
exec 3< <(exec /usr/bin/python3 tests/support/desktop.py serve)
desktop_pid=$!
trap 'kill "$desktop_pid" 2>/dev/null; "$WINESERVER" -k 2>/dev/null || true' EXIT
read -r -t 60 display <&3
export DISPLAY="$display"

# One wineserver for the shared prefix for the whole run, rather than one
# started by whichever test finds none, and its services with it: a test
# program then starts in well under a second instead of three or four. A
# server already running for the prefix serves the run as well. The
# services are started here, with nothing of ours on their standard
# streams: started by a test, they would hold its output pipe open for as
# long as the server lives, and CTest would wait for the test until its
# timeout.
"$WINESERVER" -p || true
vexalune_wine cmd /c exit </dev/null >/dev/null 2>&1

jobs=(-j "$(nproc)")
status=0
ctest --test-dir build/win64 --output-on-failure "${jobs[@]}" "$@" || status=$?
# The shared prefix's server and services end with the 64-bit suite: the
# release tier's emulated Wine then runs alone, as it did before the server
# was kept. With them still up, the emulated Wine's first session twice
# stopped for good while starting (every process waiting on the server).
"$WINESERVER" -k 2>/dev/null || true

# The release tier. Its programs run under tools/wine32/exec.sh, which starts
# from tools/wine32/env.sh: none of the 64-bit Wine's variables may leak into it.
if [[ "${VEXALUNE_RELEASE_TIER:-1}" != 0 ]]; then
  tools/wine32/setup.sh >/dev/null
  wine32=(env -u VEXALUNE_BUILD -u WINEPREFIX -u WINELOADER -u WINESERVER -u WINEARCH -u WINEDEBUG -u WINEDLLOVERRIDES)
  tier_started=$SECONDS
  # The build's 32-bit prefix is made here, not inside the first test's time.
  "${wine32[@]}" bash -c 'source tools/wine32/env.sh && vexalune_ensure_prefix' || status=$?
  # One test at a time: two emulated Wine sessions side by side, one in
  # the build's prefix and one in a sound test's copy of it, once stopped
  # for good while starting the second (all of its processes asleep, until
  # the test's timeout).
  "${wine32[@]}" ctest --test-dir build/win32 -L release --output-on-failure -j 1 || status=$?
  echo "test.sh: release tier (32-bit, emulated) $((SECONDS - tier_started)) s wall time"
fi
echo "test.sh: $((SECONDS - started)) s wall time (ctest $*), exit status $status"
exit "$status"
