# Sourced: the environment in which the 32-bit (release) build runs, with a
# 32-bit prefix kept in the build tree. Which 32-bit Wine that is, setup.sh
# decides from what the kernel can do (kernel.py) and writes down:
#   native    Debian's wine32:i386 as installed on the machine, on a kernel
#             that runs i386 programs itself
#   emulated  Debian's i386 Wine in a root of its own (made by setup.sh)
#             under the release's qemu, registered in a private user
#             namespace that each Wine process starts in (namespace-loader)
#             or, where the kernel cannot give one, with the kernel; the
#             prefix is a copy of the fresh one setup.sh made
# The same names as scripts/wine-env.sh, so anything that runs one Wine can
# run the other.
#   VEXALUNE_BUILD         build tree (default: build/win32 of this checkout)
#   VEXALUNE_WINE32_CACHE  where setup.sh keeps what it made (default: the
#                          user's cache, scripts/user-cache.sh)
#   VEXALUNE_WINE32_MODE   emulated or native, as setup.sh found, or none
#                          before it has run here (read-only)
#   VEXALUNE_WINE32_ROOT   the i386 root made by setup.sh (emulated)
#   VEXALUNE_WINE32_BINFMT where qemu is registered (emulated): namespace
#                          or kernel (read-only)
#   VEXALUNE_WINE32_QEMU   the qemu that runs it (emulated; read-only)
#   VEXALUNE_WINE32_ENTRY  qemu's registration in the namespace (read-only)
# and the variables of scripts/wine-core.sh, which this adds to.

_vexalune_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$_vexalune_root/scripts/user-cache.sh"
export VEXALUNE_WINE32_CACHE=${VEXALUNE_WINE32_CACHE:-$VEXALUNE_CACHE/wine32}
export VEXALUNE_BUILD=${VEXALUNE_BUILD:-$_vexalune_root/build/win32}
# setup.sh's answer: "native LOADER", or "namespace QEMU" or "kernel QEMU"
# and on the next line the namespace's registration.
export VEXALUNE_WINE32_MODE=none
_vexalune_how= _vexalune_what= VEXALUNE_WINE32_ENTRY=
if [[ -f $VEXALUNE_WINE32_CACHE/mode ]]; then
  { read -r _vexalune_how _vexalune_what; read -r VEXALUNE_WINE32_ENTRY || true; } <"$VEXALUNE_WINE32_CACHE/mode"
fi
if [[ $_vexalune_how == native ]]; then
  export VEXALUNE_WINE32_MODE=native
  export WINELOADER=$_vexalune_what
  export WINESERVER=/usr/lib/wine/wineserver
else
  [[ -n $_vexalune_how ]] && export VEXALUNE_WINE32_MODE=emulated
  export VEXALUNE_WINE32_BINFMT=$_vexalune_how VEXALUNE_WINE32_QEMU=$_vexalune_what VEXALUNE_WINE32_ENTRY
  export VEXALUNE_WINE32_ROOT=${VEXALUNE_WINE32_ROOT:-$VEXALUNE_WINE32_CACHE/root}
  # qemu finds the guest's libraries (and its ld.so.cache) under this root.
  export QEMU_LD_PREFIX=$VEXALUNE_WINE32_ROOT
  export WINELOADER=$VEXALUNE_WINE32_ROOT/usr/lib/wine/wine
  [[ $VEXALUNE_WINE32_BINFMT == namespace ]] && WINELOADER=$_vexalune_root/tools/wine32/namespace-loader
  # The server Wine itself starts when none runs: the root's script, which
  # runs the host's native wineserver of the same Wine version. Its 32-bit
  # twin would itself run under the emulator.
  export WINESERVER=$VEXALUNE_WINE32_ROOT/usr/lib/wine/wineserver
fi
unset _vexalune_how _vexalune_what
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
  if [[ ! -x $VEXALUNE_WINE32_ROOT/usr/lib/wine/wine ]] || ! vexalune_prefix_complete "$made"; then
    echo "vexalune: no 32-bit Wine at $VEXALUNE_WINE32_ROOT; run tools/wine32/setup.sh" >&2
    return 1
  fi
  cp -a "$made" "$1"
}
