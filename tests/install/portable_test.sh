#!/bin/sh
# The portable archive, made from the build tree's program: unpacked into a folder with a blank
# in its name and started from there, Tendelo keeps its files beside the executable.
#   portable_test.sh SOURCE_DIR BUILD_DIR
src=$1
build=$2
. "$src/tests/install/lib.sh"

archive=$("$src/scripts/make-portable.sh" "$build" "$work/out" | tail -n1)
mkdir "$work/my programs"
tar -C "$work/my programs" -xzf "$archive"
dir=$(find "$work/my programs" -mindepth 1 -maxdepth 1 -type d)
check "one folder: tendelo, its icon, read-me and licence" [ "$(ls "$dir" | tr '\n' ' ')" = "LICENSE README.txt tendelo tendelo.png " ]
check "owned by nobody in particular" [ -z "$(tar -tvzf "$archive" | grep -v ' 0/0 ')" ]

export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME"
printf '[Tester]\nprogi=No window has this title\npfad=/bin/true\nLogfile=yes\n' > "$dir/tdset.ini"
"$dir/tendelo" --help | grep -qxF "  $dir/" || fail "--help does not name the unpacked folder"

start_x
(cd "$HOME" && exec env QT_QPA_PLATFORM=xcb "$dir/tendelo" 2>"$work/stderr") &
program=$!
pids="$pids $program"
wait_for 30 grep -q "### Tendelo is restarting ###" "$dir/Tendelo.log" 2>/dev/null \
  || fail "no start entry beside the executable: $(cat "$work/stderr")"
# The strip shows once start-up is over, the handling of SIGTERM included.
wait_for 60 has_window "Tendelo 1\.8b" || fail "no status strip"
kill -TERM "$program"
wait "$program" || fail "the program did not end cleanly"
check "shutdown entry beside the executable" grep -q "Shuting down Tendelo" "$dir/Tendelo.log"
check "nothing in the per-user folder" [ ! -e "$HOME/.local/share/tendelo" ]
echo "portable test passed"
