# Sourced: the environment in which the 32-bit (release) build runs, under
# Debian's i386 Wine emulated by qemu-i386-static, with a 32-bit prefix kept
# in the build tree (on first use, a copy of the one setup.sh made). The same names as
# scripts/wine-env.sh, so anything that runs one Wine can run the other.
#   VEXALUNE_BUILD       build tree (default: build/win32 of this checkout)
#   WINEPREFIX           may be set beforehand to use another 32-bit prefix
#   VEXALUNE_WINE32_ROOT the i386 root made by tools/wine32/setup.sh
#                        (default: its cache on this machine)

_vexalune_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export VEXALUNE_WINE32_ROOT=${VEXALUNE_WINE32_ROOT:-${VEXALUNE_WINE32_CACHE:-/var/cache/vexalune/wine32}/root}
export VEXALUNE_BUILD=${VEXALUNE_BUILD:-$_vexalune_root/build/win32}
export WINEPREFIX=${WINEPREFIX:-$VEXALUNE_BUILD/wineprefix}
# qemu finds the guest's libraries (and its ld.so.cache) under this root.
export QEMU_LD_PREFIX=$VEXALUNE_WINE32_ROOT
export WINELOADER=$VEXALUNE_WINE32_ROOT/usr/lib/wine/wine
# The server Wine itself starts when none runs: the root's script, which
# runs the host's native wineserver of the same Wine version. Its 32-bit
# twin would itself run under the emulator.
export WINESERVER=$VEXALUNE_WINE32_ROOT/usr/lib/wine/wineserver
export WINEARCH=win32
# Only Wine's own reports of faults it cannot handle (err:seh) are kept:
# they tell an emulator fault from a program fault.
export WINEDEBUG=${WINEDEBUG:--all,err+seh}
# Besides what wine-env.sh turns off: the background winedevice.exe (five
# processes per wineserver start), which no test needs; every emulated
# process is one more that the emulator may fail.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d;winemenubuilder.exe=d;winedevice.exe=d}

# Direct3D on the program's thread, as scripts/wine-env.sh has it: Wine's
# command-stream thread would spin on a core that the emulator needs. A csmt
# already given in WINE_D3D_CONFIG is kept.
[[ ",${WINE_D3D_CONFIG:-}" == *,csmt=* ]] ||
  export WINE_D3D_CONFIG="csmt=0${WINE_D3D_CONFIG:+,$WINE_D3D_CONFIG}"

# Runs a command under Wine's environment with code page 932, as wine-env.sh.
vexalune_wine() {
  LC_ALL=ja_JP.UTF-8 "$WINELOADER" "$@"
}

# A copy of the fresh prefix that setup.sh made beside the root, made aside
# and moved into place whole, so that a half-made copy never passes for a
# prefix.
vexalune_ensure_prefix() {
  local made=${VEXALUNE_WINE32_ROOT%/*}/prefix
  if [[ ! -x $WINELOADER || ! -f $made/system.reg ]]; then
    echo "vexalune: no 32-bit Wine at $VEXALUNE_WINE32_ROOT; run tools/wine32/setup.sh" >&2
    return 1
  fi
  [[ -f "$WINEPREFIX/system.reg" ]] && return 0
  local fresh="$WINEPREFIX.new-$$"
  rm -rf "$fresh" "$WINEPREFIX"
  cp -a "$made" "$fresh" && mv -T "$fresh" "$WINEPREFIX"
}

# Keeps the prefix's wineserver for good and boots its session (Wine's
# services), with nothing of the caller's on the services' standard streams:
# a program run after it starts in about a second instead of four or five,
# and no run can meet a boot that stops. For a boot now and then stops under
# the emulator, every Wine process asleep; Wine's own processes then wait
# five minutes for it before they go on. Such a boot is ended and made
# again; one takes 4-5 s here, about 20 s on a machine under load.
# "$WINESERVER" -k ends the session.
vexalune_start_session() {
  local attempt
  for attempt in 1 2 3; do
    "$WINESERVER" -p || return 1
    LC_ALL=ja_JP.UTF-8 timeout 120 "$WINELOADER" cmd /c exit </dev/null >/dev/null 2>&1 && return 0
    echo "wine32: booting the session stopped (attempt $attempt); once more" >&2
    "$WINESERVER" -k 2>/dev/null
  done
  echo "wine32: no session could be booted; each program boots its own" >&2
  return 1
}
