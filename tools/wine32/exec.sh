#!/usr/bin/env bash
# Runs a Windows program of the 32-bit build under the emulated 32-bit Wine:
# CTest's emulator for build/win32. Exits with the program's exit code.
#
# When the run fails, one line says whether the program or the emulator
# failed (see triage.py). A failure of the program is never retried.
# Only a run spoilt by the emulator in another Wine process, with no fault
# in the program's own, is run once more, and says so. A process the
# emulator has wedged (trapping over and over, which hangs whoever waits for
# it) ends the run at once instead of at CTest's timeout.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/env.sh"
vexalune_ensure_prefix || exit 1

# Each line names its process, and the log names each process's program.
export WINEDEBUG="$WINEDEBUG,+pid,trace+loaddll"
logs=()
trap 'rm -f "${logs[@]}"' EXIT

# Wine's helpers that a run starts (services.exe and its kind, when the kept
# session's are gone) inherit the program's standard streams and may outlive
# it: were those CTest's pipes, CTest would wait for the helpers until its
# timeout. So the program writes to files, which are relayed to our own
# streams for as long as the program runs.
run_once() {
  out=$(mktemp /tmp/vexalune-wine32-out.XXXXXX)
  log=$(mktemp /tmp/vexalune-wine32.XXXXXX)
  logs+=("$out" "$log")
  vexalune_wine "$@" >"$out" 2>"$log" &
  local program=$! nap ended status wedged relays=()
  # The log gets everything; our stderr all but the DLL list.
  tail -s 0.2 -n +1 -f --pid="$program" "$out" &
  relays+=($!)
  tail -s 0.2 -n +1 -f --pid="$program" "$log" | grep --line-buffered -v ':trace:loaddll:' >&2 &
  relays+=($!)
  # The log is read every 2 s while the program runs; its end is seen at once.
  while :; do
    sleep 2 &
    nap=$!
    wait -n -p ended "$program" "$nap"
    status=$?
    if [[ $ended == "$program" ]]; then
      kill "$nap" 2>/dev/null
      break
    fi
    if wedged=$(/usr/bin/python3 "$here/triage.py" --wedged "$log" "$1"); then
      echo "wine32: $wedged keeps trapping under the emulator; ending the run" >&2
      "$WINESERVER" -k
      wait "$program"
      status=$?
      break
    fi
  done
  # The relays end once they have read what the program wrote.
  wait "${relays[@]}"
  return "$status"
}

for attempt in 1 2; do
  run_once "$@"
  status=$?
  [[ $status -eq 0 ]] && exit 0
  /usr/bin/python3 "$here/triage.py" "$log" "$1" "$status" >&2
  verdict=$?
  [[ $verdict -eq 3 && $attempt -eq 1 ]] || exit "$status"
  echo "wine32: running it once more, since the emulator failed outside the program" >&2
  # The spoilt session goes whole, a session kept for the tier among them:
  # the next run boots a fresh one.
  "$WINESERVER" -k 2>/dev/null
done
exit "$status"
