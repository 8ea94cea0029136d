#!/bin/sh
# Runs the real program for a while on a private Xvfb with openbox, strip shown, watching an
# answering zenity window, then prints its CPU time and peak resident memory.
# Usage: bench/measure-idle.sh [build-dir] [seconds]   (defaults: build 600)
set -eu
build=${1:-build}
seconds=${2:-600}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'kill $tendelo $watched $wm $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
DISPLAY=:$(cat "$work/display"); export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
zenity --info --title="Watched by the measurement" --text=idle >/dev/null 2>&1 &
watched=$!
sleep 1

cp "$here/$build/src/tendelo" "$work/"
printf '[Tester]\nprogi=Watched by the measurement\npfad=/bin/false\nLogfile=yes\n' >"$work/tdset.ini"
"$work/tendelo" >/dev/null 2>&1 &
tendelo=$!
sleep "$seconds"

ticks=$(getconf CLK_TCK)
cpu=$(awk -v t="$ticks" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$tendelo/stat")
hwm=$(awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$tendelo/status")
rss=$(awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$tendelo/status")
checks=$(grep -c '=Running' "$work/Tendelo.log" || true)
echo "ran ${seconds} s: CPU ${cpu} s (user+system), peak RSS ${hwm} MiB, RSS now ${rss} MiB, ${checks} answering checks"
