#!/usr/bin/env bash
# Installs the Debian packages a command needs, and only those that are
# missing, so that a second run costs a dpkg query and asks for nothing.
# Installing needs root: scripts/as-root asks for it, or says in one line
# why it cannot.
#
#   scripts/deps.sh             building, running and the 64-bit tests
#   scripts/deps.sh tier        what the release tier needs on any machine
#   scripts/deps.sh emulator    qemu, where the release tier runs emulated
#                               (tools/wine32/setup.sh asks for both)
#   scripts/deps.sh --install PACKAGE...   as root: the step that needs it
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# What we installed, and only that, is kept in a record, so that
# scripts/footprint.sh can say how to take it away again.
if [[ ${1:-} == --install ]]; then
  shift
  DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >&2
  mkdir -p /var/cache/vexalune
  printf '%s\n' "$@" >> /var/cache/vexalune/installed-packages
  exit 0
fi

# By Debian 12's names; Debian 13's, where they differ, below.
base=(
  cmake ninja-build googletest python3
  # The compiler cache of the user's builds (cmake/compiler_cache.cmake).
  ccache
  # What the tests read PE files and talk X with (XTEST, DAMAGE, GetImage):
  # no X tool runs. The Python tests run under pytest; images through
  # Pillow, process scans through psutil.
  python3-pefile python3-xlib python3-pytest python3-pytest-timeout python3-pil python3-psutil
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine64 libgl1-mesa-dri libglx-mesa0
  xvfb fonts-ipafont-gothic
  libasound2
  # The window manager of every private display (tests/support/harness/desktop.py).
  openbox
  # The glibc locale sources Wine's code page 932 is compiled from
  # (scripts/wine-core.sh).
  locales
)
# The host compiler that builds the kernel's probe and the one i386
# library of the emulated Wine (tools/wine32).
tier=(gcc)
# qemu's user emulator, static, for the emulated 32-bit Wine.
emulator=(qemu-user-static)

# Debian 13's names for packages Debian 12 calls otherwise. libasound2 became
# libasound2t64 with the 64-bit time_t transition. qemu-user's emulators are
# static from Debian 13 on, and qemu-user-static is a transitional package
# there that would also register every emulator with the kernel.
declare -A debian13_names=(
  [libasound2]=libasound2t64
  [qemu-user-static]=qemu-user
)

case ${1:-base} in
  base) wanted=("${base[@]}") ;;
  tier) wanted=("${tier[@]}") ;;
  emulator) wanted=("${emulator[@]}") ;;
  *) echo "usage: $0 [tier|emulator]" >&2; exit 2 ;;
esac

# Debian 12 and older give their number; 13 and anything newer (testing
# has none) take the new names.
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
if [[ -z $release || ${release%%.*} -ge 13 ]]; then
  for i in "${!wanted[@]}"; do
    wanted[i]=${debian13_names[${wanted[i]}]:-${wanted[i]}}
  done
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

exec "$here/as-root" "installing the Debian packages ${missing[*]}" "apt-get writes the system's package database" \
  "$here/deps.sh" --install "${missing[@]}"
