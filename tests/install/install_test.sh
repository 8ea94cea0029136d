#!/bin/sh
# Per-user install into a temporary HOME and PREFIX (with a blank in it): every file in place and
# valid, the installed command runs under Xvfb with its files beside the installed executable, and
# uninstall removes what install wrote, leaving the user's files.
#   install_test.sh SOURCE_DIR BUILD_DIR
src=$1
build=$2
. "$src/tests/install/lib.sh"

export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
prefix="$work/my apps"
id=org.example.Tendelo
mkdir -p "$HOME/.config/autostart" "$prefix/share/applications"
# Files of the user's own, which neither install nor uninstall may touch.
printf '[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n' > "$HOME/.config/autostart/mine.desktop"
printf '[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n' > "$prefix/share/applications/mine.desktop"
# What install and uninstall may touch (the X server and the session bus keep caches elsewhere).
user_files() { (cd "$work" && find home/.config home/.local "my apps" \( -type f -o -type l \) 2>/dev/null | LC_ALL=C sort); }
before=$(user_files)

# No systemd user manager here: the autostart entry starts Tendelo at login. The prefix's bin
# folder is not on PATH, and install says so.
PATH=/usr/bin:/bin "$src/scripts/install.sh" --build "$build" --prefix "$prefix" --autostart --strip >"$work/install.out" 2>&1 \
  || { cat "$work/install.out"; fail "install"; }
check "install says that bin is not on PATH" grep -qF "note: $prefix/bin is not on your PATH" "$work/install.out"
PATH="$prefix/bin:$PATH" "$src/scripts/install.sh" --build "$build" --prefix "$prefix" --autostart --strip >"$work/install.out" 2>&1
check "no note when it is" sh -c "! grep -q 'not on your PATH' '$work/install.out'"
check "the program is stripped" sh -c "file -L '$prefix/lib/tendelo/tendelo' | grep -q ', stripped'"

expected=$(LC_ALL=C sort <<LIST
$before
home/.config/autostart/$id.desktop
home/.local/share/systemd/user/tendelo.service
my apps/bin/tendelo
my apps/lib/tendelo/tendelo
my apps/share/applications/$id.desktop
my apps/share/metainfo/$id.metainfo.xml
my apps/share/man/man1/tendelo.1
my apps/share/tendelo/tendelo.rules.yml
$(for s in 16 22 24 32 48 64 128 256; do echo "my apps/share/icons/hicolor/${s}x$s/apps/$id.png"; done)
LIST
)
[ "$(user_files)" = "$expected" ] || fail "installed files differ:
$(echo "$(user_files)" | diff - "$(printf '%s\n' "$expected" > "$work/expected"; echo "$work/expected")")"

check "bin/tendelo is a relative link" [ "$(readlink "$prefix/bin/tendelo")" = ../lib/tendelo/tendelo ]
for s in 16 48 256; do
  check "icon ${s}x$s" sh -c "file '$prefix/share/icons/hicolor/${s}x$s/apps/$id.png' | grep -q 'PNG image data, $s x $s'"
done
for entry in "$prefix/share/applications/$id.desktop" "$HOME/.config/autostart/$id.desktop"; do
  desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
  # The full path, quoted for its blank: ~/.local/bin need not be on the session's PATH.
  check "Exec of $entry" grep -qxF "Exec=\"$prefix/bin/tendelo\"" "$entry"
  check "TryExec of $entry" grep -qxF "TryExec=$prefix/bin/tendelo" "$entry"
  check "keywords of $entry" grep -qx 'Keywords=watchdog;restart;keep alive;.*' "$entry"
done
unit="$HOME/.local/share/systemd/user/tendelo.service"
check "ExecStart of the unit" grep -qxF "ExecStart=\"$prefix/bin/tendelo\"" "$unit"
mkdir -m 700 "$work/runtime"
MANPATH="$prefix/share/man" XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify "$unit" >"$work/verify" 2>&1 || { cat "$work/verify"; fail "systemd-analyze verify"; }
[ ! -s "$work/verify" ] || { cat "$work/verify"; fail "systemd-analyze verify has remarks"; }
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null || fail "unit="$HOME/.local/share/systemd/user/tendelo.service"
check "ExecStart of the unit" grep -qxF "ExecStart=\"$prefix/bin/tendelo\"" "$unit"
mkdir -m 700 "$work/runtime"
MANPATH="$prefix/share/man" XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify "$unit" >"$work/verify" 2>&1 || { cat "$work/verify"; fail "systemd-analyze verify"; }
[ ! -s "$work/verify" ] || { cat "$work/verify"; fail "systemd-analyze verify has remarks"; }
appstreamcli validate"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$prefix/share/man/man1/tendelo.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page: $warnings"
# Every key of the README's table is described in the man page's SETTINGS FILE section and
# offered, commented, in the file for every user.
keys=$(sed -n 's/^| `\[\(Tester\|Teser\)\] \([A-Za-z]*\)`.*/\2/p' "$src/README.md")
[ "$(echo "$keys" | wc -l)" -ge 10 ] || fail "the README's table of keys was not found: $keys"
section=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l -Tutf8 "$prefix/share/man/man1/tendelo.1" 2>/dev/null | col -b | sed -n '/^SETTINGS FILE/,/^[A-Z]/p')
for key in $keys; do
  echo "$section" | grep -q "^       $key=" || fail "the man page's SETTINGS FILE does not describe $key"
  grep -q "^; $key=" "$src/data/tdset-administrator.ini" || fail "the file for every user does not offer $key"
done

check "--version" [ "$("$prefix/bin/tendelo" --version)" = "Tendelo 1.8b (Build 1.862b)" ]
"$prefix/bin/tendelo" --help | grep -qxF "  $prefix/lib/tendelo/" || fail "--help does not name the program's folder"

# Started through the command in bin, the program keeps its files beside the real executable.
# Sped up by libfaketime, its first check (which finds no window and restarts /bin/true) comes
# after about a second.
lib="$prefix/lib/tendelo"
printf '[Tester]\nprogi=No window has this title\npfad=/bin/true\nLogfile=yes\nmethod=normal\n' > "$lib/tdset.ini"
start_x
LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME="+0 x60" FAKETIME_DONT_RESET=1 \
  QT_QPA_PLATFORM=xcb "$prefix/bin/tendelo" 2>"$work/stderr" &
program=$!
pids="$pids $program"
wait_for 60 grep -q "Restarted" "$lib/Tendelo.log" 2>/dev/null || fail "no check written beside the executable: $(cat "$work/stderr")"
wait_for 10 test -f "$lib/Td.log" || fail "no restart record beside the executable"
check "start entry" grep -q "### Tendelo is restarting ###" "$lib/Tendelo.log"
check "nothing beside the link" [ "$(ls -A "$prefix/bin")" = tendelo ]
check "no per-user folder for a writable program folder" [ ! -e "$HOME/.local/share/tendelo" ]

# Uninstall while the copy the autostart entry started still runs: it is ended in order (its
# shutdown entry written), not left running the deleted program. Exactly the user's files are
# left, the program's settings and logs among them.
"$src/scripts/install.sh" --uninstall --prefix "$prefix" >"$work/uninstall.out" 2>&1
status=0; wait "$program" || status=$?
check "the running copy ended cleanly ($status)" [ "$status" -eq 0 ]
check "uninstall says it ended the copy: $(cat "$work/uninstall.out")" grep -qxF "ended Tendelo (process $program), started outside tendelo.service" "$work/uninstall.out"
check "shutdown entry" grep -q "Shuting down Tendelo" "$lib/Tendelo.log"
left=$(LC_ALL=C sort <<LIST
$before
my apps/lib/tendelo/Td.log
my apps/lib/tendelo/Tendelo.log
my apps/lib/tendelo/tdset.ini
LIST
)
[ "$(user_files)" = "$left" ] || fail "after uninstall: $(user_files)"
check "no empty folders left from install" [ -z "$(cd "$work" && find "my apps" home/.config home/.local -type d -empty 2>/dev/null)" ]

# An autostart entry the user changed is the user's: uninstall leaves it.
"$src/scripts/install.sh" --build "$build" --prefix "$prefix" --autostart >/dev/null 2>&1
echo "X-GNOME-Autostart-Delay=30" >> "$HOME/.config/autostart/$id.desktop"
"$src/scripts/install.sh" --uninstall --prefix "$prefix" >"$work/uninstall.out"
check "changed autostart entry kept" [ -f "$HOME/.config/autostart/$id.desktop" ]
check "uninstall says which entry it kept" grep -qF "kept $HOME/.config/autostart/$id.desktop" "$work/uninstall.out"
check "program gone" [ ! -e "$prefix/bin/tendelo" ] && [ ! -e "$lib/tendelo" ]
echo "install test passed"
