#!/bin/sh
# The portable archive: one folder holding the program, its icon and a short read-me. Unpacked
# anywhere the user can write, Tendelo keeps its files (tdset.ini, Tendelo.log, Td.log) beside
# the executable. It uses the system's Qt 6 libraries.
#   scripts/make-portable.sh BUILD OUT_DIR     prints the archive's path
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD OUT_DIR" >&2
  exit 2
fi
build=$1
out=$2
src=$(cd "$(dirname "$0")/.." && pwd)
version=$("$build/src/tendelo" --version | awk '{ print $2 }')
name=tendelo-$version-linux-$(uname -m)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

mkdir "$stage/$name"
install -m 755 "$build/src/tendelo" "$stage/$name/tendelo"
strip --strip-unneeded "$stage/$name/tendelo"
install -m 644 "$build/data/icons/hicolor/256x256/apps/org.example.Tendelo.png" "$stage/$name/tendelo.png"
install -m 644 "$src/LICENSE" "$stage/$name/LICENSE"
cat > "$stage/$name/README.txt" <<TEXT
Tendelo $version, portable

Start it with ./tendelo (or double-click it). It keeps its settings (tdset.ini), the event log
(Tendelo.log) and the time of the last restart (Td.log) in this folder, beside the program.
If this folder is read-only, they go to ~/.local/share/tendelo/ instead.

It needs an X11 desktop (or XWayland) and Qt 6 (on Debian 12: apt install libqt6widgets6
libcurl4 libxcb-res0 libsystemd0 libdw1).  ./tendelo --help says where its files are.
It is free software under the MIT licence (LICENSE).
TEXT
mkdir -p "$out"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
