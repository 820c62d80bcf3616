#!/usr/bin/env bash
# Says what the project's scripts have left on this machine, outside the
# clone and inside it, and how to take each away again. Changes nothing.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/user-cache.sh"
# The machine's: the record of the packages scripts/deps.sh installed, and
# what versions before the user caches kept here.
machine=/var/cache/vexalune

size() { du -sh "$1" 2>/dev/null | cut -f1; }

echo "Packages scripts/deps.sh installed:"
if [[ -s $machine/installed-packages ]]; then
  mapfile -t installed < <(sort -u "$machine/installed-packages")
  echo "  ${installed[*]}"
  echo "  remove with: sudo apt-get remove ${installed[*]}"
else
  echo "  none recorded (all were there already, or they came before it kept a record)"
fi

echo "In your cache $VEXALUNE_CACHE (remove with: rm -rf $VEXALUNE_CACHE):"
for entry in "$VEXALUNE_CACHE"/*/; do
  [[ -d $entry ]] && echo "  $(size "$entry")	${entry%/}"
done

leftovers=()
for entry in "$machine"/*/; do
  [[ -d $entry ]] && leftovers+=("${entry%/}")
done
if [[ ${#leftovers[@]} -gt 0 ]]; then
  echo "In $machine, from an earlier version, used no more (remove with: sudo rm -rf ${leftovers[*]}):"
  for entry in "${leftovers[@]}"; do
    echo "  $(size "$entry")	$entry"
  done
fi

echo "In this clone (remove with: rm -rf $root/build):"
for entry in "$root"/build/*/; do
  [[ -d $entry ]] && echo "  $(size "$entry")	${entry%/}"
done

echo "The kernel:"
entry=/proc/sys/fs/binfmt_misc/qemu-i386
if [[ -e $entry ]]; then
  echo "  binfmt_misc entry qemu-i386 ($(head -n1 "$entry")): i386 programs run under $(sed -n 's/^interpreter //p' "$entry")"
  echo "  until the next reboot; remove with: echo -1 | sudo tee $entry"
else
  echo "  no emulator registered for i386 programs"
fi
