#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# and only those that are missing, so a second run costs a dpkg query.
set -euo pipefail

packages=(
  cmake ninja-build googletest python3
  # The compiler cache every build of the machine shares (cmake/compiler_cache.cmake).
  ccache
  # What the tests read PE files and talk X with (XTEST, DAMAGE, GetImage):
  # no X tool runs. The Python tests run under pytest; images through
  # Pillow, process scans through psutil.
  python3-pefile python3-xlib python3-pytest python3-pytest-timeout python3-pil python3-psutil
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine64 libgl1-mesa-dri libglx-mesa0
  xvfb xauth fonts-ipafont-gothic icoutils
  libasound2
  # The window manager of every private display (tests/support/harness/desktop.py).
  openbox
  # The glibc locale sources Wine's code page 932 is compiled from
  # (scripts/wine-core.sh).
  locales
  # The emulated 32-bit Wine of the release tier (tools/wine32/setup.sh),
  # and the host compiler that builds its probe and its one i386 library.
  qemu-user-static gcc
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
# What we installed, and only that, so that scripts/footprint.sh can say
# how to take it away again.
"${sudo[@]}" mkdir -p /var/cache/vexalune
printf '%s\n' "${missing[@]}" | "${sudo[@]}" tee -a /var/cache/vexalune/installed-packages >/dev/null
