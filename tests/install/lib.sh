# Shared by the install and package tests (sourced). Everything is made under $work, removed at
# the end; processes the test starts are ended by their ids.
set -eu

work=$(mktemp -d)
chmod 755 "$work"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  kill_leftovers
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Whatever still runs a program file under $work (a copy the test installed, started by a service
# manager or by another copy, and left when a step failed) is ended, so the next test cannot meet it.
kill_leftovers() {
  for d in /proc/[0-9]*; do
    case "$(readlink "$d/exe" 2>/dev/null)" in "$work"/*) kill -KILL "${d#/proc/}" 2>/dev/null || true ;; esac
  done
}

# True once process $1 has ended: gone, or a zombie its parent has not waited for yet.
ended() {
  [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# wait_status SECONDS PID: the exit status of child PID, which is killed if it has not ended
# within SECONDS (a step that failed must not hold the test until its time limit).
wait_status() {
  wait_for "$1" ended "$2" || { echo "pid $2 still runs after $1 s: killed" >&2; kill -KILL "$2" 2>/dev/null || true; }
  wait "$2"
}

fail() { echo "FAIL: $*" >&2; exit 1; }
check() { # check DESCRIPTION COMMAND...
  what=$1; shift
  "$@" || fail "$what"
}

# wait_for SECONDS COMMAND...: polls the condition every 0.1 s.
wait_for() {
  limit=$(( $1 * 10 )); shift
  i=0
  while ! "$@"; do
    i=$((i + 1))
    [ "$i" -lt "$limit" ] || return 1
    sleep 0.1
  done
}

# Starts Xvfb on a free display and openbox on it; sets DISPLAY.
start_x() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  pids="$pids $!"
  exec 3>&-
  wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
  openbox --sm-disable >/dev/null 2>&1 &
  pids="$pids $!"
  wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || fail "openbox did not start"
}

# The id of a visible window whose whole title is $1, or nothing.
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
has_window() { [ -n "$(window "$1")" ]; }

# Keys typed into the window titled $1 after activating it.
keys_to() {
  title=$1; shift
  w=$(window "$title")
  [ -n "$w" ] || fail "no window \"$title\""
  # Bounded: --sync waits without end for an activation that never comes.
  timeout 20 xdotool windowactivate --sync "$w" key --delay 150 "$@" 2>/dev/null || true
}
