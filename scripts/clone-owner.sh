# Sourced by the scripts that build in the clone (run.sh, test.sh,
# package.sh), once they have done what needs root (scripts/deps.sh, the
# kernel's registration).
#
# vexalune_as_clone_owner CLONE SCRIPT [ARGS...]
#   As root in a clone of another user's, runs SCRIPT again as that user,
#   in place of the caller: whatever it makes in the clone and in the
#   user's cache is theirs, and no later run of theirs meets a file it can
#   neither overwrite nor remove. As anyone else, a build tree with files
#   this user may not write (left by a run as root of an earlier version)
#   is said in one line, with how to remove it, and the run stops.
vexalune_as_clone_owner() {
  local clone=$1 owner name home blocked
  shift
  owner=$(stat -c %u "$clone")
  if [[ $(id -u) -eq 0 ]]; then
    [[ $owner -eq 0 ]] && return 0
    if ! name=$(id -nu "$owner" 2>/dev/null); then
      echo "vexalune: $clone belongs to uid $owner, who has no account here; run this as root in a clone of root's" >&2
      exit 1
    fi
    home=$(getent passwd "$owner" | cut -d: -f6)
    echo "vexalune: $clone is $name's clone: building and testing as $name" >&2
    exec setpriv --reuid="$owner" --regid="$(id -g "$name")" --init-groups \
      env -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR HOME="$home" USER="$name" LOGNAME="$name" "$@"
  fi
  blocked=$(find "$clone/build" -maxdepth 2 ! -writable -print -quit 2>/dev/null || true)
  if [[ -n $blocked ]]; then
    echo "vexalune: $clone/build has files this run may not write, such as $blocked ($(stat -c %U "$blocked")'s," \
         "from a run as another user); remove them with: sudo rm -rf $clone/build" >&2
    exit 1
  fi
}
