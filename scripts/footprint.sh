#!/usr/bin/env bash
# Says what the project's scripts have left on this machine, outside the
# clone and inside it, and how to take each away again. Changes nothing.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=/var/cache/vexalune

size() { du -sh "$1" 2>/dev/null | cut -f1; }

echo "Packages scripts/deps.sh installed:"
if [[ -s $cache/installed-packages ]]; then
  mapfile -t installed < <(sort -u "$cache/installed-packages")
  echo "  ${installed[*]}"
  echo "  remove with: sudo apt-get remove ${installed[*]}"
else
  echo "  none recorded (all were there already, or they came before it kept a record)"
fi

echo "In $cache (remove with: sudo rm -rf $cache):"
for entry in "$cache"/*/; do
  [[ -d $entry ]] && echo "  $(size "$entry")	${entry%/}"
done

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
