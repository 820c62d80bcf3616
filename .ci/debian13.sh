# Sourced by .ci/run (as root): the Debian 13 machine of a run. A minimal
# root made once with debootstrap from Debian's archive and kept in the
# cache; each run takes a fresh copy of it, in which the test command
# installs what it needs, as on a newcomer's machine, from the packages
# that earlier runs downloaded (kept in the cache too). The contributor
# account is the same user as on the machine, with the same password-free
# sudo, and a home of its own in the cache, kept between runs for its
# caches; the clone in it is fresh.
#
# The root is entered with a mount namespace of its own and pivot_root,
# not chroot: inside a chroot the kernel refuses to create a user
# namespace, which the emulated release tier needs. Not bubblewrap either:
# it sets no_new_privs, with which sudo cannot become root.

CI_DEBIAN13_SUITE=trixie
CI_DEBIAN13_MIRROR=http://deb.debian.org/debian
# A contributor's machine has sudo: the rest, the command installs.
CI_DEBIAN13_INCLUDE=sudo

# ci_debian13_root CACHE: the pristine root, made when the cache has none
# (a root whose making stopped has no stamp and is made again). Prints its
# path.
ci_debian13_root() {
  local cache=$1 root=$1/debian13/root
  if [[ ! -f $root.complete ]]; then
    rm -rf "$root" "$root.complete"
    mkdir -p "$cache/debian13"
    echo "making a minimal Debian 13 root with debootstrap in $root" >&2
    debootstrap --variant=minbase --include="$CI_DEBIAN13_INCLUDE" "$CI_DEBIAN13_SUITE" "$root" \
      "$CI_DEBIAN13_MIRROR" >"$root.log" 2>&1 || { tail -20 "$root.log" >&2; return 1; }
    echo "$CI_DEBIAN13_SUITE $CI_DEBIAN13_INCLUDE" >"$root.complete"
  fi
  echo "$root"
}

# ci_debian13_machine CACHE USER: a fresh copy of the pristine root with
# USER in it as on the machine (same uid and gid, password-free sudo).
# Prints its path.
ci_debian13_machine() {
  local cache=$1 user=$2 pristine machine uid gid
  pristine=$(ci_debian13_root "$cache")
  machine=$cache/debian13/run
  rm -rf "$machine"
  cp -a "$pristine" "$machine"
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  groupadd --root "$machine" --gid "$gid" "$user"
  useradd --root "$machine" --uid "$uid" --gid "$gid" --no-create-home --home-dir "/home/$user" \
    --shell /bin/bash "$user"
  printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$user" >"$machine/etc/sudoers.d/$user"
  chmod 0440 "$machine/etc/sudoers.d/$user"
  # The network as the machine has it, and its own name.
  cp -L /etc/resolv.conf /etc/hosts /etc/hostname "$machine/etc/"
  mkdir -p "$machine/home/$user" "$cache/debian13/apt-archives/partial"
  install -d -o "$uid" -g "$gid" "$cache/debian13/home"
  echo "$machine"
}

# The part of the entry that runs in the new mount and PID namespaces, as
# their first process: the machine's file systems, then pivot_root into
# it, then the command as the user, whose orphans this shell reaps.
# Arguments: MACHINE HOME ARCHIVES USER COMMAND.
CI_DEBIAN13_ENTER='
set -euo pipefail
machine=$1 home=$2 archives=$3 user=$4 command=$5
mount --bind "$machine" "$machine"
mount -t proc proc "$machine/proc"
mount --rbind /sys "$machine/sys"
mount --rbind /dev "$machine/dev"
mount --bind "$home" "$machine/home/$user"
mount --bind "$archives" "$machine/var/cache/apt/archives"
mkdir -p "$machine/.host"
cd "$machine"
pivot_root . .host
cd /
umount -l /.host
rmdir /.host
status=0
runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
  PATH="$CI_USER_PATH" LANG=C.UTF-8 CI="$CI" bash -c "cd && $command" || status=$?
exit "$status"
'

# ci_debian13_run MACHINE CACHE USER COMMAND: the bash COMMAND as USER in
# their home on the Debian 13 machine.
ci_debian13_run() {
  local machine=$1 cache=$2 user=$3 command=$4
  CI_USER_PATH=$CI_USER_PATH CI=${CI:-} unshare --mount --propagation private --pid --fork --kill-child \
    bash -c "$CI_DEBIAN13_ENTER" _ "$machine" "$cache/debian13/home" "$cache/debian13/apt-archives" "$user" \
    "$command"
}

ci_debian13_user_test() {
  local user=$1 bundle=$2 cache=$3 machine
  machine=$(ci_debian13_machine "$cache" "$user")
  # Cloned with the machine's git, as the same user, into the home the
  # root mounts: the root has no git until a contributor installs one.
  ci_fresh_clone "$user" "$cache/debian13/home" "$bundle"
  ci_debian13_run "$machine" "$cache" "$user" \
    "echo \"as \$(id -un) on Debian \$(cat /etc/debian_version), in \$PWD/$CI_CLONE_NAME\" && cd $CI_CLONE_NAME && scripts/test.sh"
}
