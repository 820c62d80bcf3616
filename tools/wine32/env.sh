# Sourced: the environment in which the 32-bit (release) build runs, with a
# 32-bit prefix kept in the build tree. Which 32-bit Wine that is, setup.sh
# decides from what the kernel can do (kernel.py) and writes down:
#   emulated  Debian's i386 Wine in a root of its own (made by setup.sh),
#             under qemu-i386-static, on a kernel that cannot run i386
#             code; the prefix is a copy of the fresh one setup.sh made
#   native    Debian's wine32:i386 as installed on the machine, on a kernel
#             that runs i386 programs itself
# The same names as scripts/wine-env.sh, so anything that runs one Wine can
# run the other.
#   VEXALUNE_BUILD       build tree (default: build/win32 of this checkout)
#   VEXALUNE_WINE32_MODE emulated or native, as setup.sh found, or none
#                        before it has run here (read-only)
#   VEXALUNE_WINE32_ROOT the i386 root made by setup.sh (emulated)
# and the variables of scripts/wine-core.sh, which this adds to.

_vexalune_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Where setup.sh keeps what it made, and its answer (kernel): none yet until
# it has run on this machine.
export VEXALUNE_WINE32_CACHE=${VEXALUNE_WINE32_CACHE:-/var/cache/vexalune/wine32}
export VEXALUNE_WINE32_MODE=none
[[ -f $VEXALUNE_WINE32_CACHE/kernel ]] && VEXALUNE_WINE32_MODE=$(<"$VEXALUNE_WINE32_CACHE/kernel")
export VEXALUNE_BUILD=${VEXALUNE_BUILD:-$_vexalune_root/build/win32}
if [[ $VEXALUNE_WINE32_MODE == native ]]; then
  export WINELOADER=/usr/lib/wine/wine
  export WINESERVER=/usr/lib/wine/wineserver
else
  export VEXALUNE_WINE32_ROOT=${VEXALUNE_WINE32_ROOT:-$VEXALUNE_WINE32_CACHE/root}
  # qemu finds the guest's libraries (and its ld.so.cache) under this root.
  export QEMU_LD_PREFIX=$VEXALUNE_WINE32_ROOT
  export WINELOADER=$VEXALUNE_WINE32_ROOT/usr/lib/wine/wine
  # The server Wine itself starts when none runs: the root's script, which
  # runs the host's native wineserver of the same Wine version. Its 32-bit
  # twin would itself run under the emulator.
  export WINESERVER=$VEXALUNE_WINE32_ROOT/usr/lib/wine/wineserver
fi
export WINEARCH=win32
source "$_vexalune_root/scripts/wine-core.sh"
# The background winedevice.exe (five processes per wineserver start) is
# not started: no test needs it, and every emulated process is one more
# that the emulator may fail.
WINEDLLOVERRIDES+=';winedevice.exe=d'

# Emulated, a new prefix is a copy of the fresh one setup.sh made beside
# the root (making one takes 15-25 s there, and now and then stops);
# natively, wineboot makes it in a few seconds.
vexalune_fill_prefix() {
  if [[ $VEXALUNE_WINE32_MODE == native ]]; then
    vexalune_boot_new_prefix "$1" 300
    return
  fi
  local made=${VEXALUNE_WINE32_ROOT%/*}/prefix
  if [[ ! -x $WINELOADER ]] || ! vexalune_prefix_complete "$made"; then
    echo "vexalune: no 32-bit Wine at $VEXALUNE_WINE32_ROOT; run tools/wine32/setup.sh" >&2
    return 1
  fi
  cp -a "$made" "$1"
}
