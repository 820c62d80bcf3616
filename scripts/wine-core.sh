# Sourced by scripts/wine-env.sh (the 64-bit Wine) and tools/wine32/env.sh
# (the 32-bit one), after they have set VEXALUNE_BUILD, WINELOADER,
# WINESERVER and WINEARCH: what every Wine of the project runs with. Each
# of them adds only what differs.
#
#   VEXALUNE_WINEPREFIX  the prefix to run in (default: VEXALUNE_BUILD/wineprefix)
#   VEXALUNE_WINE_CSMT   "off" (the default here): Direct3D runs on the calling
#                        thread; "default": as the prefix or Wine decides

# A WINEPREFIX inherited from the caller is never taken: it may be a user's
# own, with their programs running in it, and ending our wineserver would
# end theirs. scripts/run.sh hands a user's prefix over on purpose.
export WINEPREFIX=${VEXALUNE_WINEPREFIX:-$VEXALUNE_BUILD/wineprefix}

# Code page 932 for the program's narrow strings. Wine takes its code page
# (and its system locale, with the font names that go with it) from the
# LC_CTYPE of its processes, and the prefix's regional settings (its user
# locale: date formats, measures, currency, keyboard layout) from their
# LC_MESSAGES, but only when glibc can load those locales: else it takes
# LC_ALL for both, and rewrites the regional settings of the prefix it runs
# in, a user's own too, for good. glibc here has no ja_JP locale, so the
# build tree gets one of its own (LOCPATH, made by vexalune_ensure_locale).
#   VEXALUNE_WINE_USER_LOCALE  the LC_MESSAGES of Wine's processes (default:
#                              the same as LC_CTYPE, the Japanese Windows the
#                              program is made for); scripts/run.sh gives a
#                              user's own for a prefix of theirs
export VEXALUNE_WINE_LOCALE=ja_JP.UTF-8
export VEXALUNE_WINE_USER_LOCALE=${VEXALUNE_WINE_USER_LOCALE:-$VEXALUNE_WINE_LOCALE}
export VEXALUNE_WINE_LOCPATH=$VEXALUNE_BUILD/locale

# Wine's own errors are kept, its traces and fixmes not: a failure of Wine
# itself then shows in a test's log (tests/support/harness/wine_run.py), and a
# normal run logs next to nothing. A crash must end the process instead of
# waiting in the debugger; Mono and Gecko are not needed and their
# installers would ask; winemenubuilder would write menu entries and file
# types for each prefix into the user's home, at every session's start.
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES='winedbg.exe=d;mscoree=d;mshtml=d;winemenubuilder.exe=d'

# By default wined3d runs Direct3D on a command-stream thread that spins
# while it waits for work: about one core at 30 frames per second, whatever
# the frame holds. Wine's environment override turns it off for this run
# only, so Direct3D runs on the thread that calls it, with the project's
# prefix or a user's own alike, and no prefix is written to. A csmt already
# given in WINE_D3D_CONFIG is the user's choice and is kept; "default" sets
# nothing, so that the prefix's registry or else Wine's own default decides.
export VEXALUNE_WINE_CSMT=${VEXALUNE_WINE_CSMT:-off}
case "$VEXALUNE_WINE_CSMT" in
  off)
    [[ ",${WINE_D3D_CONFIG:-}" == *,csmt=* ]] ||
      export WINE_D3D_CONFIG="csmt=0${WINE_D3D_CONFIG:+,$WINE_D3D_CONFIG}" ;;
  default) ;;
  *) echo "VEXALUNE_WINE_CSMT must be off or default, not '$VEXALUNE_WINE_CSMT'" >&2; return 2 ;;
esac

# Compiles the locales Wine's processes need into VEXALUNE_WINE_LOCPATH,
# once (about a second each); those glibc has built in need nothing.
vexalune_ensure_locale() {
  local name source charmap fresh
  for name in "$VEXALUNE_WINE_LOCALE" "$VEXALUNE_WINE_USER_LOCALE"; do
    case $name in C | POSIX | C.* | '') continue ;; esac
    [[ -f $VEXALUNE_WINE_LOCPATH/$name/LC_CTYPE ]] && continue
    # language_TERRITORY.CODESET@modifier: the source is all but the codeset.
    source=${name%%.*}
    [[ $name == *@* ]] && source+=@${name#*@}
    charmap=${name#*.}
    charmap=${charmap%%@*}
    [[ $charmap == "$name" ]] && charmap=UTF-8
    [[ ${charmap,,} == utf8 || ${charmap,,} == utf-8 ]] && charmap=UTF-8
    fresh=$VEXALUNE_WINE_LOCPATH/$name.new-$$
    mkdir -p "$VEXALUNE_WINE_LOCPATH"
    if ! localedef -i "$source" -f "$charmap" "$fresh" >/dev/null 2>&1 || [[ ! -f $fresh/LC_CTYPE ]]; then
      rm -rf "$fresh"
      echo "vexalune: cannot make the locale $name for Wine (localedef -i $source -f $charmap," \
           "from Debian's locales package)" >&2
      return 1
    fi
    mv -T "$fresh" "$VEXALUNE_WINE_LOCPATH/$name" 2>/dev/null || rm -rf "$fresh"
  done
}

# Runs a command in the locale of Wine's processes.
vexalune_in_wine_locale() {
  env -u LC_ALL LOCPATH="$VEXALUNE_WINE_LOCPATH" LC_CTYPE="$VEXALUNE_WINE_LOCALE" \
      LC_MESSAGES="$VEXALUNE_WINE_USER_LOCALE" "$@"
}

# Runs a command under Wine.
vexalune_wine() {
  vexalune_in_wine_locale "$WINELOADER" "$@"
}

# The same, ended after $1 seconds (exit status 124), for Wine's own
# start-up work, which now and then stops for good under the emulator.
vexalune_wine_bounded() {
  vexalune_in_wine_locale timeout "$1" "$WINELOADER" "${@:2}"
}

# Whether the prefix in $1 is whole: a wineboot stopped midway can leave a
# registry without the system DLLs (seen under the emulator), and every
# program then ends at once with "could not load kernel32.dll".
vexalune_prefix_complete() {
  [[ -f $1/system.reg && -f $1/drive_c/windows/system32/kernel32.dll ]]
}

# Makes the prefix unless it is whole, one maker at a time; each Wine
# defines vexalune_fill_prefix DIR, which makes a new prefix in DIR. It is
# made aside and moved into place whole, so that a half-made prefix never
# passes for one.
vexalune_ensure_prefix() {
  vexalune_ensure_locale || return
  vexalune_prefix_complete "$WINEPREFIX" && return 0
  mkdir -p "${WINEPREFIX%/*}"
  (
    flock 9
    vexalune_prefix_complete "$WINEPREFIX" && exit 0
    fresh=$WINEPREFIX.new-$$
    rm -rf "$fresh"
    if ! vexalune_fill_prefix "$fresh" || ! vexalune_prefix_complete "$fresh"; then
      rm -rf "$fresh"
      echo "vexalune: could not make the Wine prefix $WINEPREFIX" >&2
      exit 1
    fi
    rm -rf "$WINEPREFIX"
    mv -T "$fresh" "$WINEPREFIX"
  ) 9>"$WINEPREFIX.lock"
}

# Makes a new prefix in $1 with wineboot, ended after $2 seconds.
vexalune_boot_new_prefix() {
  local status=0
  vexalune_ensure_locale || return
  mkdir -p "$1"
  WINEPREFIX=$1 DISPLAY= vexalune_wine_bounded "$2" wineboot -i >/dev/null 2>&1 || status=$?
  # A helper left hanging keeps the wineserver up; ending it writes the
  # registry all the same.
  WINEPREFIX=$1 timeout 60 "$WINESERVER" -w || WINEPREFIX=$1 "$WINESERVER" -k 2>/dev/null
  return "$status"
}

# The processes of the prefix, with their state and where each waits in the
# kernel: what a Wine that stopped is waiting on.
vexalune_prefix_processes() {
  local process
  for process in /proc/[0-9]*; do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "$process/environ" 2>/dev/null &&
      ps -o pid=,stat=,wchan:24=,args= -p "${process#/proc/}"
  done
}

# Keeps the prefix's wineserver for good and boots its session (Wine's
# services), with nothing of the caller's on the services' standard streams
# (their output goes to VEXALUNE_SESSION_LOG, else nowhere): a program run
# after it starts in about a second instead of three to five, and no
# program meets a boot that stops. For a boot now and then stops under the
# emulator, every Wine process asleep; Wine's own processes then wait five
# minutes for it before they go on. Such a boot is ended, with what its
# processes were waiting on, and made again: $1 attempts (default 3) of $2
# seconds each (default 120); one takes 4-5 s under the emulator, about
# 20 s on a machine under load, a second natively. The server is kept for
# good, or $3 seconds after its last program has ended. "$WINESERVER" -k
# ends the session.
vexalune_start_session() {
  local attempt status attempts=${1:-3} seconds=${2:-120} keep=${3:-} log=${VEXALUNE_SESSION_LOG:-/dev/null}
  for ((attempt = 1; attempt <= attempts; attempt++)); do
    status=0
    "$WINESERVER" -p"$keep" || status=$?
    # 2: a server runs for the prefix already.
    [[ $status -eq 0 || $status -eq 2 ]] || return 1
    status=0
    vexalune_wine_bounded "$seconds" cmd /c exit </dev/null >>"$log" 2>&1 || status=$?
    [[ $status -eq 0 ]] && return 0
    if [[ $status -eq 124 ]]; then
      echo "vexalune: booting the Wine session of $WINEPREFIX stopped (attempt $attempt): not done" \
           "after $seconds s; its processes:" >&2
      vexalune_prefix_processes >&2
    else
      echo "vexalune: booting the Wine session of $WINEPREFIX failed (attempt $attempt, exit status" \
           "$status)" >&2
    fi
    "$WINESERVER" -k 2>/dev/null
    [[ $attempt -lt $attempts ]] && echo "vexalune: booting it once more" >&2
  done
  echo "vexalune: no Wine session could be booted; each program boots its own" >&2
  return 1
}
