#!/bin/sh
# The real program's start: without a display it says why in one line and exits 1; unknown
# options are refused with exit 2; the toolkit's -display works. One copy runs per folder of
# files: a second one for the same files shows a notice and ends (status 3) without touching
# them, also when both start in the same instant; copies for different folders run side by side.
#   startup_test.sh SOURCE_DIR BUILD_DIR
src=$1
build=$2
. "$src/tests/install/lib.sh"

# Each copy of the program in a folder of its own keeps its files beside it.
copy_in() {
  mkdir -p "$work/$1"
  cp "$build/src/tendelo" "$work/$1/tendelo"
  printf '[Tester]\nprogi=No window has this title\npfad=/bin/true\nLogfile=yes\n' > "$work/$1/tdset.ini"
}
copy_in a
copy_in b
copy_in c
prog="$work/a/tendelo"

# run EXPECTED_STATUS ENV... -- ARGS...: runs the program, keeps its output, checks the status.
run() {
  want=$1; shift
  status=0
  env "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq "$want" ] || fail "exit status $status, not $want, for: $* ($(cat "$work/err"))"
}
no_x="-u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QT_QPA_PLATFORM"

# No display: one line on standard error, exit status 1, no abort.
# shellcheck disable=SC2086
for case in "no X display|$no_x" "has no XWayland|$no_x WAYLAND_DISPLAY=wayland-77" \
            "cannot open the X display \":4711\"|$no_x DISPLAY=:4711"; do
  words=${case%%|*}
  run 1 ${case#*|} "$prog"
  check "one line on standard error: $(cat "$work/err")" [ "$(wc -l < "$work/err")" -eq 1 ]
  check "it names the problem ($words): $(cat "$work/err")" grep -qF "$words" "$work/err"
  check "nothing on standard output" [ ! -s "$work/out" ]
  echo "$(cat "$work/err")"
done
# A platform of the user's own choice speaks for itself (here one that needs no display).
run 0 $no_x "$prog" -platform offscreen --version

# Options: unknown ones refused with the usage hint, --help and --version as before.
run 2 $no_x "$prog" --verbose
check "message and hint" [ "$(cat "$work/err")" = "tendelo: unknown option '--verbose'
Try 'tendelo --help' for more information." ]
run 2 $no_x "$prog" -display :1 extra
check "a stray argument" grep -qxF "tendelo: unexpected argument 'extra'" "$work/err"
run 0 $no_x "$prog" --help
check "--help on standard output" grep -q "^Usage: tendelo" "$work/out"
run 0 $no_x "$prog" --version
check "--version" [ "$(cat "$work/out")" = "Tendelo 1.8b (Build 1.862b)" ]
check "nothing written beside the program" [ "$(ls -A "$work/a")" = "tdset.ini
tendelo" ]

start_x
x=$DISPLAY
strips() { xdotool search --onlyvisible --name "^Tendelo 1\.8b\$" 2>/dev/null | wc -l; }
starts() { grep -c "### Tendelo is restarting ###" "$work/$1/Tendelo.log" 2>/dev/null || echo 0; }

# Qt's -display names the X server when DISPLAY is unset.
env -u DISPLAY QT_QPA_PLATFORM=xcb "$prog" -display "$x" 2>"$work/a.err" &
first=$!
pids="$pids $first"
wait_for 60 has_window "Tendelo 1\.8b" || fail "no strip through -display: $(cat "$work/a.err")"
wait_for 10 grep -q "### Tendelo is restarting ###" "$work/a/Tendelo.log" || fail "no start entry"

# A second copy for the same files: a notice, status 3, and its files as they were.
before=$(cd "$work/a" && ls -l --time-style=full-iso && md5sum tdset.ini Tendelo.log)
QT_QPA_PLATFORM=xcb "$prog" 2>"$work/second.err" &
second=$!
pids="$pids $second"
wait_for 30 has_window "Ten\.delo 1\.8b" || fail "no notice from the second copy: $(cat "$work/second.err")"
w=$(window "Ten\.delo 1\.8b")
import -window "$w" "$work/notice.png" 2>/dev/null || true
[ -n "${TENDELO_SHOT_DIR:-}" ] && cp "$work/notice.png" "$TENDELO_SHOT_DIR/already-running.png"
keys_to "Ten\.delo 1\.8b" Return
status=0; wait_status 60 "$second" || status=$?
check "the second copy ends with status 3 ($status)" [ "$status" -eq 3 ]
after=$(cd "$work/a" && ls -l --time-style=full-iso && md5sum tdset.ini Tendelo.log)
check "the second copy touched no file" [ "$before" = "$after" ]
check "one strip for the folder" [ "$(strips)" -eq 1 ]
check "the first copy runs on" kill -0 "$first"

# Another folder: its copy runs beside the first.
QT_QPA_PLATFORM=xcb "$work/b/tendelo" 2>"$work/b.err" &
pids="$pids $!"
wait_for 60 sh -c '[ "$(xdotool search --onlyvisible --name "^Tendelo 1\.8b\$" 2>/dev/null | wc -l)" -eq 2 ]' \
  || fail "the copy for another folder did not come up beside the first: $(cat "$work/b.err")"
check "its start entry in its own folder" [ "$(starts b)" -eq 1 ]
check "none more in the first folder" [ "$(starts a)" -eq 1 ]

# Two copies for one folder in the same instant: one runs, the other ends with the notice.
QT_QPA_PLATFORM=xcb "$work/c/tendelo" 2>"$work/c1.err" &
c1=$!
QT_QPA_PLATFORM=xcb "$work/c/tendelo" 2>"$work/c2.err" &
c2=$!
pids="$pids $c1 $c2"
wait_for 60 has_window "Ten\.delo 1\.8b" || fail "no notice from either copy: $(cat "$work/c1.err" "$work/c2.err")"
keys_to "Ten\.delo 1\.8b" Return
wait_for 30 sh -c "! kill -0 $c1 2>/dev/null || ! kill -0 $c2 2>/dev/null" || fail "both copies run"
if kill -0 "$c1" 2>/dev/null; then ended=$c2; else ended=$c1; fi
status=0; wait_status 60 "$ended" || status=$?
check "the copy that lost ended with status 3 ($status)" [ "$status" -eq 3 ]
wait_for 60 sh -c '[ "$(xdotool search --onlyvisible --name "^Tendelo 1\.8b\$" 2>/dev/null | wc -l)" -eq 3 ]' \
  || fail "the winner's strip is missing"
check "one start entry for the folder" [ "$(starts c)" -eq 1 ]

# After a crash (SIGKILL) nothing keeps a new copy out.
kill -KILL "$first"
wait "$first" 2>/dev/null || true
QT_QPA_PLATFORM=xcb "$prog" 2>"$work/again.err" &
pids="$pids $!"
wait_for 60 sh -c '[ "$(grep -c "### Tendelo is restarting ###" "'"$work"'/a/Tendelo.log")" -eq 2 ]' \
  || fail "no new copy after the first was killed: $(cat "$work/again.err")"
echo "startup test passed"
