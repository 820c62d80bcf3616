#!/usr/bin/env bash
# Builds both presets and runs every test: those of the 64-bit build under
# Wine (unit tests, tests against Wine's real platform, resource and
# end-to-end tests), and beside them the release tier, the 32-bit build's
# tests as shipped, under the 32-bit Wine of tools/wine32 (Debian's
# wine32:i386 where the kernel runs it, else emulated: the line
# "release tier:" says which); VEXALUNE_RELEASE_TIER=0 leaves it out. Each
# build's tests set up what they share themselves, as CTest fixtures (a
# private desktop, the prefix's wineserver): this script only builds and
# runs the two ctests. Exits non-zero when anything fails. The 64-bit ctest
# runs two jobs per core; extra arguments go to it (e.g. -j1 for a serial
# run, -R e2e).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
started=$SECONDS
# The harness notes there each test that passed only on a second run
# (tests/support/harness/verdict.py): this run's are printed at its end.
second_runs=(build/win32/second-runs.txt build/win64/second-runs.txt)
rm -f "${second_runs[@]}"

# Jobs run in the background: the 64-bit build and the release tier with
# their output in a file, the rest so that a signal reaches the script at
# once rather than when the command ends. Each job is a process group of
# its own (job control), so that stop_job ends it with all it started, a
# ctest with its tests (its fixtures then take themselves down).
# finish_job PID [FILE] waits for one, prints its output and returns its
# status.
set -m
jobs_running=()
run() {
  "$@" &
  jobs_running+=($!)
  wait "$!"
}
finish_job() {
  local status=0
  wait "$1" || status=$?
  if [[ -n ${2:-} ]]; then
    cat "$2"
    rm -f "$2"
  fi
  return "$status"
}
stop_job() {
  kill -TERM -- -"$1" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${jobs_running[@]}"; do
    stop_job "$pid"
  done
  # A job's output file, when the script ends before the job was finished.
  rm -f "${build64_log:-}" "${tier_log:-}"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

scripts/deps.sh
# What the release tier asks of the machine (its packages, and on a kernel
# that needs it the emulator's registration) is done here, where root may
# be asked for. Status 3: no 32-bit Wine can run here, which setup.sh has
# said.
tier=skipped
if [[ "${VEXALUNE_RELEASE_TIER:-1}" != 0 ]]; then
  setup_status=0
  wine32=$(tools/wine32/setup.sh --machine) || setup_status=$?
  [[ $setup_status == 0 ]] && tier=run && echo "test.sh: release tier: $wine32" >&2
  [[ $setup_status == 0 || $setup_status == 3 ]] || exit "$setup_status"
fi
source scripts/clone-owner.sh
vexalune_as_clone_owner "$root" "$root/scripts/test.sh" "$@"

# Configuring is CMake's own serial work: the two side by side take the
# time of one.
cmake --preset win32 >/dev/null &
configure32=$!
jobs_running+=("$configure32")
run cmake --preset win64 >/dev/null
finish_job "$configure32"

# The 64-bit suite's shared prefix needs no build: in a fresh clone it is
# made (10-20 s, mostly waiting on Wine's services) while the builds run.
(source scripts/wine-env.sh && vexalune_ensure_prefix) &
prefix_pid=$!
jobs_running+=("$prefix_pid")

# The release tier is the run's longest chain: one emulated process at a
# time, about one core's worth for a minute or more. So the 32-bit build
# goes first and the tier starts as soon as it is done. The 64-bit build
# starts at once beside them at the lowest priority: it takes every moment
# they leave the cores (the end of a build, where a few links run alone;
# the tier's waits) and the rest of the machine, and its output follows
# when it is done.
status=0
build64_log=$(mktemp /tmp/vexalune-build64.XXXXXX)
nice -n 19 cmake --build build/win64 >"$build64_log" 2>&1 &
build64_pid=$!
jobs_running+=("$build64_pid")
run cmake --build build/win32
if [[ $tier == run ]]; then
  # The 32-bit Wine made or found here, in the user's cache, before CTest:
  # the tier's own fixture then finds it done.
  run tools/wine32/setup.sh >/dev/null
  tier_log=$(mktemp /tmp/vexalune-release-tier.XXXXXX)
  ( tier_started=$SECONDS
    tier_status=0
    ctest --test-dir build/win32 -L release --output-on-failure -j 1 || tier_status=$?
    echo "test.sh: release tier (32-bit) $((SECONDS - tier_started)) s wall time"
    exit "$tier_status" ) >"$tier_log" 2>&1 &
  tier_pid=$!
  jobs_running+=("$tier_pid")
fi
finish_job "$build64_pid" "$build64_log"
build64_log=
finish_job "$prefix_pid"

# Two jobs per core: the tests spend most of their time waiting for Wine,
# the X server and the program's frames (with one per core, the cores
# stood idle more than half of the time).
run ctest --test-dir build/win64 --output-on-failure -j "$((2 * $(nproc)))" "$@" || status=$?

if [[ $tier == run ]]; then
  finish_job "$tier_pid" "$tier_log" || status=$?
  tier_log=
fi
echo "test.sh: $((SECONDS - started)) s wall time (ctest $*), release tier ${tier}, exit status $status"
for record in "${second_runs[@]}"; do
  if [[ -f $record ]]; then
    sed "s|^|test.sh: passed only on a second run (${record%/*}): |" "$record"
  fi
done
exit "$status"
