# Sourced by .ci/run (as root): what CI needs on this machine before it
# hands over, the contributor it hands over to, and the two runs on the
# machine itself, root's and that user's.

# What .ci/run itself runs, beside what the scripts install for
# themselves: debootstrap makes the Debian 13 root, sudo is what a
# contributor has, git clones.
CI_HOST_PACKAGES=(debootstrap sudo git)
# What a contributor's shell has, and nothing of root's: the runs get this
# environment and no other.
CI_USER_PATH=/usr/local/bin:/usr/bin:/bin
# Where the user's clone goes, in their home.
CI_CLONE_NAME=vexalune-ci-clone

# ci_release ROOT: the Debian release a root file system holds (12, 13).
ci_release() {
  (source "$1/etc/os-release" && echo "${VERSION_ID:-unknown}")
}

ci_install_host_tools() {
  local missing=() package
  for package in "${CI_HOST_PACKAGES[@]}"; do
    [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) == "install ok installed" ]] ||
      missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo ".ci/run: installing what it runs itself: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# ci_make_user NAME: an ordinary user with password-free sudo, as a
# contributor's account is; made where there is none, and kept (its home
# holds its caches for the next run).
ci_make_user() {
  local user=$1 sudoers=/etc/sudoers.d/$1
  if ! id "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$user"
    echo ".ci/run: made the user $user for the run (userdel -r $user removes it)"
  fi
  if [[ ! -f $sudoers ]]; then
    printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$user" >"$sudoers.tmp"
    chmod 0440 "$sudoers.tmp"
    visudo -cqf "$sudoers.tmp"
    mv "$sudoers.tmp" "$sudoers"
    echo ".ci/run: gave $user password-free sudo in $sudoers (rm $sudoers takes it back)"
  fi
}

# ci_bundle CLONE: the commit to test, as a file any user can clone from.
# Prints its path.
ci_bundle() {
  local folder
  folder=$(mktemp -d /tmp/vexalune-ci.XXXXXX)
  chmod 0755 "$folder"
  git -C "$1" bundle create "$folder/vexalune.bundle" HEAD 2>/dev/null
  chmod 0644 "$folder/vexalune.bundle"
  echo "$folder/vexalune.bundle"
}

# ci_as_user USER HOME COMMAND: runs the bash COMMAND as USER in HOME with
# the environment of a login of theirs, not root's.
ci_as_user() {
  runuser -u "$1" -- env -i HOME="$2" USER="$1" LOGNAME="$1" SHELL=/bin/bash PATH="$CI_USER_PATH" \
    LANG=C.UTF-8 CI="${CI:-}" bash -c "cd && $3"
}

# ci_fresh_clone USER HOME BUNDLE: the user's own clone of the commit, made
# anew in their home.
ci_fresh_clone() {
  ci_as_user "$1" "$2" "rm -rf $CI_CLONE_NAME && git -c advice.detachedHead=false clone -q '$3' $CI_CLONE_NAME && git -C $CI_CLONE_NAME log -1 --format='clone of %h %s'"
}

ci_root_run() {
  local clone=$1 picture
  picture=$(mktemp /tmp/vexalune-ci-root-run.XXXXXX.png)
  echo "as $(id -un), in $clone"
  env -u DISPLAY "$clone/scripts/run.sh" --screenshot "$picture"
  [[ -s $picture ]] || { echo "no screenshot at $picture"; return 1; }
  rm -f "$picture"
}

ci_user_test() {
  local user=$1 bundle=$2 home
  home=$(getent passwd "$user" | cut -d: -f6)
  ci_fresh_clone "$user" "$home" "$bundle"
  ci_as_user "$user" "$home" "echo \"as \$(id -un), in \$PWD/$CI_CLONE_NAME\" && cd $CI_CLONE_NAME && scripts/test.sh"
}
