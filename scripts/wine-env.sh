# Sourced: the environment in which the 64-bit build runs under Debian's
# wine64, with a prefix kept in the build tree (made on first use).
#   VEXALUNE_BUILD   build tree (default: build/win64 of this checkout)
# and the variables of scripts/wine-core.sh, which this adds to.

_vexalune_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export VEXALUNE_BUILD=${VEXALUNE_BUILD:-$_vexalune_root/build/win64}
export WINELOADER=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver
export WINEARCH=win64
source "$_vexalune_root/scripts/wine-core.sh"

# A new prefix takes about 7 s.
vexalune_fill_prefix() {
  vexalune_boot_new_prefix "$1" 300
}
