# Sourced: where the project keeps what a user's builds and tests make
# outside the clone (the compiler cache, the emulated 32-bit Wine), by the
# XDG convention: each user's own, root's under root's home.
#   VEXALUNE_CACHE   ${XDG_CACHE_HOME:-~/.cache}/vexalune
export VEXALUNE_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/vexalune
