# Sourced: the environment in which the 64-bit build runs under Wine, with a
# prefix kept in the build tree (created on first use, ~7 s).
#   VEXALUNE_BUILD   build tree (default: build/win64 of this checkout)
#   WINEPREFIX       may be set beforehand to use another prefix
#   VEXALUNE_WINE_CSMT
#                    "off" (the default here): Direct3D runs on the calling
#                    thread; "default": as Wine does by default, on a thread
#                    of its own

_vexalune_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VEXALUNE_BUILD=${VEXALUNE_BUILD:-$_vexalune_root/build/win64}
export WINEPREFIX=${WINEPREFIX:-$VEXALUNE_BUILD/wineprefix}
export WINELOADER=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver
export WINEARCH=win64
# Debug output would drown the test logs; a crash must end the process
# instead of waiting in the debugger. winemenubuilder would write menu
# entries and file types for each new prefix into the user's home, and
# runs at every session's start: a few CPU-seconds per suite for nothing.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d;winemenubuilder.exe=d}

# By default wined3d runs Direct3D on a command-stream thread that spins
# while it waits for work: about one core at 30 frames per second, whatever
# the frame holds. Wine's environment override turns it off for this run
# only, so Direct3D runs on the thread that calls it, with the project's
# prefix or a user's own alike, and no prefix is written to. A csmt already
# given in WINE_D3D_CONFIG is the user's choice and is kept.
export VEXALUNE_WINE_CSMT=${VEXALUNE_WINE_CSMT:-off}
case "$VEXALUNE_WINE_CSMT" in
  off) csmt=0 ;;
  default) csmt=1 ;;
  *) echo "VEXALUNE_WINE_CSMT must be off or default, not '$VEXALUNE_WINE_CSMT'" >&2; return 2 ;;
esac
[[ ",${WINE_D3D_CONFIG:-}" == *,csmt=* ]] ||
  export WINE_D3D_CONFIG="csmt=$csmt${WINE_D3D_CONFIG:+,$WINE_D3D_CONFIG}"
unset csmt

# Runs a command under Wine's environment with code page 932. The locale is
# given to Wine's processes only: glibc has no ja_JP locale installed, and
# shells would complain about it.
vexalune_wine() {
  LC_ALL=ja_JP.UTF-8 "$WINELOADER" "$@"
}

# Creates the prefix if needed; a prefix that exists, the user's own or an
# earlier run's, is left as it is.
vexalune_ensure_prefix() {
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$WINEPREFIX"
    LC_ALL=ja_JP.UTF-8 DISPLAY= "$WINELOADER" wineboot -i >/dev/null 2>&1
    "$WINESERVER" -w
  fi
}
