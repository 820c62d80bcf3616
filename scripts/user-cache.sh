# Sourced: where the project keeps what a user's builds and tests make
# outside the clone (the compiler cache, the emulated 32-bit Wine), by the
# XDG convention: each user's own, root's under root's home.
#   VEXALUNE_CACHE   ${XDG_CACHE_HOME:-~/.cache}/vexalune
export VEXALUNE_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/vexalune
# Root whose environment names a user's home or cache (sudo -E, su without
# -) keeps its cache in its own home: what root made in the user's would be
# files their own runs could neither write nor remove.
if [[ $(id -u) -eq 0 ]]; then
  for _vexalune_place in "$HOME" "${XDG_CACHE_HOME:-}"; do
    [[ -e $_vexalune_place && ! -O $_vexalune_place ]] &&
      VEXALUNE_CACHE=$(getent passwd 0 | cut -d: -f6)/.cache/vexalune
  done
  unset _vexalune_place
fi
