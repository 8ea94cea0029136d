#!/bin/sh
# The Last Restart window is reached from its menu entries however it was put away before: the
# real program under Xvfb and openbox with trayer as tray, driven by real X events only (keys
# to the strip's menu bar, a right click on the tray icon and the menu's key, openbox's Alt+F4,
# WM_CHANGE_STATE to iconic as openbox's minimise button sends it, a switch of desktop before
# openings from the tray, which is on every desktop; the strip's entry is reached where the strip
# is). Each
# opening must show the window mapped, in the Normal state, active and on the current desktop.
#   restart_log_reach_test.sh SOURCE_DIR BUILD_DIR
src=$1
build=$2
. "$src/tests/install/lib.sh"

start_x
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --expand false >/dev/null 2>&1 &
pids="$pids $!"
prog="$work/prog"
mkdir "$prog"
cp "$build/src/tendelo" "$prog/tendelo"
printf '[Tester]\nprogi=No window has this title\npfad=/bin/true\n' > "$prog/tdset.ini"
# Its own font cache: many programs started as root may wait on the shared one.
XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb "$prog/tendelo" >"$work/out" 2>&1 &
program=$!
pids="$pids $program"
wait_for 60 has_window "Tendelo 1\.8b" || fail "no strip: $(cat "$work/out")"
strip=$(window "Tendelo 1\.8b")
# trayer's panel, where the icon docks (the only one in it).
panel() { xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { print $1; exit }'; }
docked() { p=$(panel); [ -n "$p" ] && xwininfo -children -id "$p" | grep -q '^ *[0-9]* child'; }
wait_for 30 docked || fail "the tray icon did not dock: $(xwininfo -root -tree | grep -A3 panel)"

restart_log() { xdotool search --name '^Restart-Log$' 2>/dev/null | tail -n 1; }
map_state() { xwininfo -id "$1" 2>/dev/null | awk '/Map State:/ { print $3 }'; }
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/ { print $3 }'; }
desktop_of() { xprop -id "$1" _NET_WM_DESKTOP 2>/dev/null | awk '{ print $3 }'; }
shown_in_front() {
  w=$(restart_log)
  [ -n "$w" ] && [ "$(map_state "$w")" = IsViewable ] && [ "$(wm_state "$w")" = Normal ] \
    && [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ] \
    && { d=$(desktop_of "$w"); [ "$d" = "$(xdotool get_desktop)" ] || [ "$d" = 4294967295 ]; }
}
put_away() { w=$(restart_log); [ -z "$w" ] || [ "$(map_state "$w")" != IsViewable ]; }
describe() {
  w=$(restart_log)
  echo "windows: $(xdotool search --name '^Restart-Log$' 2>/dev/null | tr '\n' ' ')map: $(map_state "$w") WM_STATE: $(wm_state "$w") active: $(xdotool getactivewindow 2>/dev/null) desktop: $(desktop_of "$w")/$(xdotool get_desktop)"
}

from_strip() {
  xdotool windowactivate --sync "$strip" 2>/dev/null
  xdotool key --delay 120 alt+a Return
}
from_tray() {
  xdotool mousemove --window "$(panel)" 12 12 click 3
  sleep 0.3 # the menu maps
  xdotool key t
}

desktops=$(xdotool get_num_desktops)
cycles=24
# Not i: wait_for counts with it.
n=0
while [ "$n" -lt "$cycles" ]; do
  n=$((n + 1))
  if [ $((n % 2)) -eq 1 ]; then how=strip; from_strip; else how=tray; from_tray; fi
  wait_for 15 shown_in_front || fail "opening $n (from the $how) did not bring the window to the front: $(describe)"
  w=$(restart_log)
  case $((n % 3)) in
    0) way="Alt+F4"; xdotool windowactivate --sync "$w" 2>/dev/null; xdotool key alt+F4 ;;
    1) way="minimised"; xdotool windowminimize "$w" ;;
    # The tray is on every desktop: the next opening (from the tray) is on another one.
    2) way="minimised, the desktop switched"; xdotool windowminimize "$w"
       [ "$desktops" -gt 1 ] && xdotool set_desktop $(( ($(xdotool get_desktop) + 1) % desktops )) ;;
  esac
  wait_for 15 put_away || fail "opening $n: the window was not $way: $(describe)"
  echo "opening $n from the $how, then $way"
done
check "still running" kill -0 "$program"
kill -TERM "$program"
wait "$program" || fail "the program did not end cleanly"
echo "restart log reach test passed: $cycles openings"
