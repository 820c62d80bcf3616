#!/usr/bin/env bash
# Makes the 32-bit Wine that runs the release build here, as the user, in
# the user's cache: which one that is, kernel.py decides from what the
# kernel can do:
# - native: Debian's wine32:i386 as the machine has it installed, on a
#   kernel that runs i386 programs itself. Nothing is registered or
#   downloaded.
# - namespace, or kernel: Debian's i386 Wine and the libraries it loads,
#   downloaded once with an apt of their own and unpacked into a root of
#   their own (${XDG_CACHE_HOME:-~/.cache}/vexalune/wine32, or
#   $VEXALUNE_WINE32_CACHE), so that the host's package database never
#   sees them (installing wine32:i386 on the host would upgrade ~90 host
#   packages), run under the release's qemu. The qemu is registered for
#   i386 programs in a private user namespace of each run where the kernel
#   allows it (namespace-loader), else with the kernel itself, through
#   sudo (binfmt_misc, until the next reboot; the line that says so gives
#   the command that removes it). Beside the root, a fresh 32-bit Wine
#   prefix that env.sh copies for each build tree. A stamp written last
#   marks a finished root; without it the root is made again, and a prefix
#   that is not whole is made again on its own. A lock keeps two runs from
#   making them at the same time.
# Where there is no 32-bit Wine to run (kernel.py says what is missing),
# the status is 3. The answer is written to the cache (mode), where env.sh
# reads it. Root is needed only to install the packages that are missing
# (scripts/deps.sh tier, and emulator for qemu) and for the kernel's
# registration: scripts/as-root asks for it, or says why it cannot.
#
#   tools/wine32/setup.sh [--machine] [--no-root]
#     prints "native LOADER" or "emulated ROOT" last
#     --machine  only what concerns the machine: the packages, the kernel's
#                answer and its registration (prints, for ROOT, which qemu
#                runs it and where it is registered)
#     --no-root  asks no one for root (for CTest, where a prompt would go
#                unseen): where root is needed, one line says so
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$here/../.." && pwd)

machine_only=0
for argument in "$@"; do
  case $argument in
    --machine) machine_only=1 ;;
    --no-root) export VEXALUNE_ASK_ROOT=no ;;
    *) echo "usage: $0 [--machine] [--no-root]" >&2; exit 2 ;;
  esac
done

cache=$(source "$here/env.sh" && echo "$VEXALUNE_WINE32_CACHE")
guest=$cache/root
prefix=$cache/prefix
stamp=$cache/complete
# Bump when the recipe changes (this script, page-faults.c or
# preloader-move.py), so that older roots are made again.
recipe=5
# Preloaded into every process of the root (page-faults.c).
page_faults_lib=usr/lib/i386-linux-gnu/vexalune-page-faults.so

# Wine, its preloader (without it each process spends ~80 s in the emulator
# before it reaches the wineserver), OpenGL through Mesa, and the X client
# libraries Wine opens by name rather than links.
packages=(
  wine32 wine32-preloader libgl1 libgl1-mesa-dri libglx-mesa0
  libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 libxfixes3 libxxf86vm1
)
# Not unpacked: with them the guest would see its own (empty) font set and
# configuration instead of the host's, which has the Japanese fonts. Any
# font of the root's own hides the host's whole (qemu looks a path up in
# the root first): with Debian 13's DejaVu (fonts-dejavu-mono) there, the
# 32-bit Wine found no Japanese font and drew nine boxes for the text.
skipped=(fonts-dejavu-core fonts-dejavu-mono fontconfig-config debconf iso-codes)

root_is_complete() {
  [[ -f $stamp && $(head -n1 "$stamp") == "recipe $recipe" ]] \
    && [[ -x $guest/usr/lib/wine/wine && -f $guest/etc/ld.so.cache && -f $guest/usr/lib/wine/wine-preloader ]] \
    && [[ -f $guest/$page_faults_lib && -f $guest/etc/ld.so.preload ]]
}

# The prefix is checked on its own: a cache whose prefix was made whole
# once keeps its root, and only a prefix that is not whole is made again.
prefix_is_complete() {
  (source "$here/env.sh" && vexalune_prefix_complete "$prefix")
}

# apt with a state, lists and archive of its own, for i386 only.
private_apt() {
  local state=$cache/apt
  mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/dpkg"
  touch "$state/dpkg/status"
  apt-get -q \
    -o APT::Architecture=i386 -o APT::Architectures::=i386 \
    -o Dir::State="$state" -o Dir::State::Lists="$state/lists" \
    -o Dir::State::status="$state/dpkg/status" \
    -o Dir::Cache="$state" -o Dir::Cache::archives="$state/archives" \
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
    "$@"
}

download_packages() {
  private_apt update >&2
  private_apt install -y --download-only --no-install-recommends "${packages[@]}" >&2
}

unpack_packages() {
  local deb name count=0
  rm -rf "$guest"
  mkdir -p "$guest"
  for deb in "$cache"/apt/archives/*.deb; do
    name=$(basename "$deb"); name=${name%%_*}
    [[ " ${skipped[*]} " == *" $name "* ]] && continue
    dpkg -x "$deb" "$guest"
    count=$((count + 1))
  done
  echo "wine32-setup: unpacked $count packages" >&2
}

# Debian 13's packages ship everything under /usr (the merged /usr), and
# the system, not a package, makes /lib and the rest links into it. The
# guest's programs still name /lib/ld-linux.so.2 as their loader.
link_merged_usr() {
  local dir
  for dir in bin sbin lib; do
    [[ -d $guest/usr/$dir && ! -e $guest/$dir ]] && ln -s "usr/$dir" "$guest/$dir"
  done
  return 0
}

# What libwine's install script would have done: Wine's user32 loads zlib1
# as a builtin DLL, and Wine only takes a DLL as builtin when it carries
# this tag at offset 64 of the file.
tag_zlib_builtin() {
  local mingw=$guest/usr/i686-w64-mingw32/lib/zlib1.dll dir out found=0
  [[ -f $mingw ]] || { echo "wine32-setup: $mingw missing" >&2; exit 1; }
  for dir in "$guest"/usr/lib/i386-linux-gnu/wine/i386-windows; do
    out=$dir/zlib1.dll
    { head -c 64 "$mingw"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$mingw"; } > "$out"
    found=1
  done
  [[ $found -eq 1 ]] || { echo "wine32-setup: no i386-windows directory in the root" >&2; exit 1; }
}

# The guest's loader must read a library cache of the guest's own: with the
# host's it mixes host and guest glibc, and Wine then misses FreeType.
make_library_cache() {
  cat > "$guest/etc/ld.so.conf" <<'EOF'
include /etc/ld.so.conf.d/*.conf
/lib/i386-linux-gnu
/usr/lib/i386-linux-gnu
EOF
  # ldconfig -r works in a chroot of the root, which needs root: a user
  # namespace of ours gives it.
  local ldconfig=(/sbin/ldconfig -r "$guest")
  [[ $(id -u) -eq 0 ]] || ldconfig=(unshare --user --map-root-user "${ldconfig[@]}")
  "${ldconfig[@]}" || {
    echo "wine32-setup: ldconfig -r, which makes the root's library cache, needs root or a user namespace of ours" >&2
    exit 1
  }
}

# Wine's fault handler needs the trap number that qemu leaves out (see the
# source). The host compiler makes i386 code; the library links against the
# root's own libc. The guest's loader reads /etc/ld.so.preload inside the
# root, so every guest process loads it and no host process sees it.
build_page_faults_lib() {
  gcc -m32 -O2 -fPIC -fno-stack-protector -mstackrealign -nostdlib -shared \
    -Wall -Werror -o "$guest/$page_faults_lib" \
    "$here/page-faults.c" "$guest/lib/i386-linux-gnu/libc.so.6"
  echo "/$page_faults_lib" > "$guest/etc/ld.so.preload"
}

# Checks the result end to end: the emulator runs the guest's Wine.
check_wine_runs() {
  local version
  version=$(export VEXALUNE_WINE32_ROOT=$guest; source "$here/env.sh" && "$WINELOADER" --version)
  echo "wine32-setup: $version (i386, emulated)" >&2
}

# A new prefix takes 15-25 s under the emulator. Now and then its start stops
# for good instead (every Wine process asleep, waiting on an idle
# wineserver; seen lasting 7 minutes): such an attempt is ended and made
# again.
make_prefix() {
  local fresh attempt
  for attempt in 1 2 3; do
    fresh=$prefix.new-$$
    rm -rf "$fresh" "$prefix"
    if (export VEXALUNE_WINE32_ROOT=$guest; source "$here/env.sh" &&
        vexalune_boot_new_prefix "$fresh" 120 && vexalune_prefix_complete "$fresh"); then
      mv -T "$fresh" "$prefix"
      return 0
    fi
    echo "wine32-setup: the prefix was not made whole (attempt $attempt); once more" >&2
  done
  rm -rf "$fresh"
  echo "wine32-setup: could not make a 32-bit prefix" >&2
  return 1
}

make_root() {
  local started=$SECONDS
  echo "wine32-setup: making the 32-bit Wine root in $guest (once per user)" >&2
  rm -f "$stamp"
  download_packages
  unpack_packages
  link_merged_usr
  tag_zlib_builtin
  make_library_cache
  /usr/bin/python3 "$here/preloader-move.py" "$guest/usr/lib/wine/wine-preloader" >&2
  build_page_faults_lib
  check_wine_runs
  make_prefix
  printf 'recipe %s\nmade %s in %d s\n' "$recipe" "$(date -u +%FT%TZ)" $((SECONDS - started)) > "$stamp"
  echo "wine32-setup: done in $((SECONDS - started)) s" >&2
}

# The machine's part: the packages, and the kernel's answer (kernel.py),
# written down for env.sh with the release's qemu and its registration.
"$project/scripts/deps.sh" tier
answer=$(/usr/bin/python3 "$here/kernel.py" decide) || exit
how=${answer%% *}
if [[ $how == native ]]; then
  mode=$answer
else
  "$project/scripts/deps.sh" emulator
  qemu=$(/usr/bin/python3 "$here/kernel.py" qemu) || {
    echo "wine32-setup: no qemu for i386 programs after scripts/deps.sh emulator" >&2
    exit 1
  }
  [[ $how == kernel ]] && qemu=$(/usr/bin/python3 "$here/kernel.py" register "$qemu")
  mode=$(printf '%s %s\n%s' "$how" "$qemu" "$(/usr/bin/python3 "$here/kernel.py" entry "$qemu")")
fi
mkdir -p "$cache"
# A name of this run's own, then one rename: a second checkout's set-up
# may be writing the answer at the same moment.
echo "$mode" > "$cache/mode.$$.new"
mv "$cache/mode.$$.new" "$cache/mode"

if [[ $how == native ]]; then
  echo "$answer"
  exit 0
fi
if [[ $machine_only -eq 1 ]]; then
  case $how in
    namespace) echo "emulated, under $qemu registered in a user namespace of its own" ;;
    kernel) echo "emulated, under $qemu registered with the kernel" ;;
  esac
  exit 0
fi

if ! root_is_complete || ! prefix_is_complete; then
  exec 9> "$cache/lock"
  flock 9
  if ! root_is_complete; then
    make_root
  elif ! prefix_is_complete; then
    echo "wine32-setup: the fresh 32-bit prefix in $prefix is not whole; making it again" >&2
    make_prefix
  fi
  exec 9>&-
fi
echo "emulated $guest"
