#!/usr/bin/env bash
# Builds both presets and runs every test of the 64-bit build under Wine:
# unit tests, tests against Wine's real platform, resource and end-to-end
# tests. Beside them the release tier: the 32-bit build, as shipped, under
# an emulated 32-bit Wine (made once per machine by tools/wine32/setup.sh);
# VEXALUNE_RELEASE_TIER=0 leaves it out. Exits non-zero when anything
# fails. The 64-bit ctest runs two jobs per core; extra arguments go to it
# (e.g. -j1 for a serial run, -R e2e).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
started=$SECONDS

# Starts a private desktop (Xvfb and openbox) and puts its display in the
# variable named $1. It ends with this script, also when the script is
# killed.
desktops=()
start_desktop() {
  local fd
  exec {fd}< <(exec /usr/bin/python3 tests/support/desktop.py serve)
  desktops+=($!)
  read -r -t 60 "$1" <&"$fd"
}
# The release tier's commands run in the environment of tools/wine32/env.sh
# alone: no Wine variable of the caller's (a WINEPREFIX of a user's own, say)
# may leak into it.
wine32=(env -u VEXALUNE_BUILD -u WINEPREFIX -u WINELOADER -u WINESERVER -u WINEARCH -u WINEDEBUG
        -u WINEDLLOVERRIDES)
tier_wine() {
  "${wine32[@]}" bash -c "source tools/wine32/env.sh && $1"
}

# Jobs run in the background with their output in a file (the 64-bit build,
# the release tier): finish_job PID FILE waits for one, prints its output
# and returns its status; stop_job PID ends one and what it started.
finish_job() {
  local status=0
  wait "$1" || status=$?
  cat "$2"
  rm -f "$2"
  return "$status"
}
stop_job() {
  pkill -P "$1" 2>/dev/null || true
  kill "$1" 2>/dev/null || true
}

tier_pid=
build64_pid=
cleanup() {
  [[ -z $build64_pid ]] || stop_job "$build64_pid"
  if [[ -n $tier_pid ]]; then
    stop_job "$tier_pid"
    tier_wine '"$WINESERVER" -k' 2>/dev/null || true
  fi
  kill "${desktops[@]}" 2>/dev/null || true
  # A job's output file, when the script ends before the job was finished.
  rm -f "${build64_log:-}" "${tier_log:-}"
  [[ -z ${WINESERVER:-} ]] || "$WINESERVER" -k 2>/dev/null || true
}
trap cleanup EXIT
# Killed or interrupted, the script still ends through the cleanup.
trap 'exit 143' TERM
trap 'exit 130' INT

# The release tier: the 32-bit build's tests, as shipped, under the emulated
# Wine of tools/wine32 (its programs run under tools/wine32/exec.sh). The
# build's prefix keeps one booted session for all of them, as the 64-bit
# suite's does below. One test at a time: two emulated Wine sessions side by
# side, one in the build's prefix and one in a sound test's copy of it, once
# stopped for good while starting the second (all of its processes asleep,
# until the test's timeout).
release_tier() {
  local started=$SECONDS status=0
  # The prefix is copied and booted here, not inside the first test's time.
  tier_wine 'vexalune_ensure_prefix && { vexalune_start_session || true; }' || status=$?
  "${wine32[@]}" ctest --test-dir build/win32 -L release --output-on-failure -j 1 || status=$?
  tier_wine '"$WINESERVER" -k' 2>/dev/null || true
  echo "test.sh: release tier (32-bit, emulated) $((SECONDS - started)) s wall time"
  return "$status"
}

scripts/deps.sh
# Configuring is CMake's own serial work: the two side by side take the
# time of one.
configures=()
for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null &
  configures+=($!)
done
for pid in "${configures[@]}"; do
  wait "$pid"
done

# The 64-bit suite's shared prefix needs no build: in a fresh clone it is
# made (10-20 s, mostly waiting on Wine's services) while the builds run.
source scripts/wine-env.sh
vexalune_ensure_prefix &
prefix_pid=$!

# The emulated tier is the run's longest chain: one emulated process at a
# time, about one core's worth for a minute or more. So the 32-bit build
# goes first and the tier starts as soon as it is done, on a desktop of its
# own (a window one side shows would take the activation and the keyboard
# focus that the other's checks are about); its report follows the 64-bit
# suite's. The 64-bit build starts at once beside them at the lowest
# priority: it takes every moment they leave the cores (the end of a
# build, where a few links run alone; the tier's waits) and the rest of
# the machine, and its output follows when it is done.
status=0
build64_log=$(mktemp /tmp/vexalune-build64.XXXXXX)
nice -n 19 cmake --build build/win64 >"$build64_log" 2>&1 &
build64_pid=$!
cmake --build build/win32
if [[ "${VEXALUNE_RELEASE_TIER:-1}" != 0 ]]; then
  tools/wine32/setup.sh >/dev/null
  start_desktop tier_display
  tier_log=$(mktemp /tmp/vexalune-release-tier.XXXXXX)
  DISPLAY=$tier_display release_tier >"$tier_log" 2>&1 &
  tier_pid=$!
fi
build64_status=0
finish_job "$build64_pid" "$build64_log" || build64_status=$?
build64_pid=
[[ $build64_status == 0 ]] || exit "$build64_status"
wait "$prefix_pid"

# The 64-bit Windows test programs that need a window share a private
# desktop, whatever $DISPLAY says: they must not pop up on a real desktop,
# nor depend on one. The end-to-end tests start desktops of their own.
start_desktop display
export DISPLAY=$display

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

# Two jobs per core: the tests spend most of their time waiting for Wine,
# the X server and the program's frames (with one per core, the cores
# stood idle more than half of the time).
jobs=(-j "$((2 * $(nproc)))")
ctest --test-dir build/win64 --output-on-failure "${jobs[@]}" "$@" || status=$?
"$WINESERVER" -k 2>/dev/null || true

if [[ -n $tier_pid ]]; then
  finish_job "$tier_pid" "$tier_log" || status=$?
  tier_pid=
fi
echo "test.sh: $((SECONDS - started)) s wall time (ctest $*), exit status $status"
exit "$status"
