#!/usr/bin/env bash
# Builds the 64-bit program and runs it under Wine.
#
# With $DISPLAY set, the window opens there, on the user's own desktop,
# which is left as it is, and the script waits until the program ends.
# Without a display, the program runs on a private virtual desktop (Xvfb
# and openbox, so the window gets its caption, icon and borders): once its
# window has been up a few seconds, with the pointer over the client area
# so the text shows, a PNG of the window with its frame is saved and its
# path printed, and the window is closed with Alt+F4 as a user would.
# Either way the program's exit code is printed and is the script's own.
#
#   scripts/run.sh [--screenshot FILE.png]   (the PNG only without a display)
#                  [--csmt off|default]      (Wine's Direct3D thread: off, the
#                                             default here, or as Wine has it;
#                                             see scripts/wine-env.sh)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

arguments=("$@")
screenshot=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --screenshot) screenshot=(--screenshot "$2"); shift 2 ;;
    --csmt) export VEXALUNE_WINE_CSMT="$2"; shift 2 ;;
    *) echo "usage: $0 [--screenshot FILE.png] [--csmt off|default]" >&2; exit 2 ;;
  esac
done

scripts/deps.sh
source scripts/clone-owner.sh
vexalune_as_clone_owner "$root" "$root/scripts/run.sh" "${arguments[@]}"
cmake --preset win64 >/dev/null
cmake --build build/win64 --target vexalune

# On the user's desktop, a prefix of the user's own (WINEPREFIX) is where
# the program runs, as any Windows program they start would, and its
# regional settings stay theirs: Wine's processes keep the user's own
# locale for them (scripts/wine-core.sh says why). Without one, the build
# tree's prefix for runs on a desktop, apart from the one the tests share.
# The private desktop always has a prefix of its own.
users_prefix=
if [[ -n ${DISPLAY:-} ]]; then
  users_prefix=${WINEPREFIX:-}
  export VEXALUNE_WINEPREFIX=${users_prefix:-$root/build/win64/wineprefix-desktop}
  [[ -z $users_prefix ]] || export VEXALUNE_WINE_USER_LOCALE=${LC_ALL:-${LC_MESSAGES:-${LANG:-C}}}
fi
source scripts/wine-env.sh
exe="$VEXALUNE_BUILD/vexalune.exe"

status=0
if [[ -n "${DISPLAY:-}" ]]; then
  if [[ -n $users_prefix ]]; then
    vexalune_ensure_locale
  else
    vexalune_ensure_prefix
  fi
  vexalune_wine "$exe" || status=$?
  echo "exit code: $status"
else
  # One implementation of the headless run, shared with the end-to-end tests.
  PYTHONPATH=tests/support /usr/bin/python3 -m harness.headless --exe "$exe" "${screenshot[@]}" || status=$?
fi
exit "$status"
