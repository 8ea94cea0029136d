#!/bin/sh
# Installs a built Tendelo, or removes what an install put there. No root needed for a prefix
# the user owns (the default, ~/.local).
#
#   scripts/install.sh [--build DIR] [--prefix DIR] [--destdir DIR] [--autostart]
#   scripts/install.sh --uninstall [--prefix DIR]
#
# Layout under PREFIX:
#   lib/tendelo/tendelo        the program; its files (tdset.ini, Tendelo.log, Td.log) go beside it
#   bin/tendelo                a relative symbolic link to it (the program finds its real folder)
#   share/applications/, share/metainfo/, share/icons/hicolor/*/apps/, share/man/man1/
#   share/tendelo/tendelo.rules.yml  Prometheus alert rules for the metrics file
# --autostart also writes the same desktop entry to $XDG_CONFIG_HOME/autostart (default
# ~/.config/autostart), so that the desktop starts Tendelo at login.
# --destdir stages everything under DIR (for packages); paths written into files still name PREFIX.
# Uninstall removes these files only: the program's own files beside it (settings and logs) stay,
# and so does the folder holding them.
set -eu

APP_ID=org.example.Tendelo
ICON_SIZES="16 22 24 32 48 64 128 256"
src=$(cd "$(dirname "$0")/.." && pwd)

build=build
prefix=${HOME:?HOME is not set}/.local
destdir=
autostart=no
action=install
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --destdir) destdir=$2; shift 2 ;;
    --autostart) autostart=yes; shift ;;
    --uninstall) action=uninstall; shift ;;
    *) echo "usage: $0 [--uninstall] [--build DIR] [--prefix DIR] [--destdir DIR] [--autostart]" >&2; exit 2 ;;
  esac
done

case "$prefix" in
  /*) ;;
  *) echo "PREFIX must be an absolute path: $prefix" >&2; exit 2 ;;
esac
case "$prefix" in
  *'
'*) echo "PREFIX must not contain a line break" >&2; exit 2 ;;
esac
prefix=${prefix%/}
root=$destdir$prefix
autostart_dir=${XDG_CONFIG_HOME:-$HOME/.config}
case "$autostart_dir" in /*) ;; *) autostart_dir=$HOME/.config ;; esac
autostart_file=$autostart_dir/autostart/$APP_ID.desktop

# The Exec value of the desktop entries: the bare command for the system's own prefix (it is on
# PATH), otherwise the full path, quoted and escaped as desktop entries require, because
# ~/.local/bin need not be on the session's PATH.
exec_value() {
  if [ "$prefix" = /usr ]; then
    printf 'tendelo'
  else
    printf '"%s"' "$(printf '%s' "$prefix/bin/tendelo" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')"
  fi
}

desktop_entry() {
  exec=$(exec_value)
  # The replacement goes through awk so that no character of the path means anything to sed.
  EXEC_LINE="Exec=$exec" awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
    "$src/data/$APP_ID.desktop"
}

# Every path install writes, relative to the prefix, one a line.
files() {
  echo lib/tendelo/tendelo
  echo bin/tendelo
  echo "share/applications/$APP_ID.desktop"
  echo "share/metainfo/$APP_ID.metainfo.xml"
  echo share/man/man1/tendelo.1
  echo share/tendelo/tendelo.rules.yml
  for s in $ICON_SIZES; do echo "share/icons/hicolor/${s}x$s/apps/$APP_ID.png"; done
}

# Removes the folders of `path` that are left empty, up to (not including) `top`.
prune() {
  dir=$(dirname "$1")
  while [ "$dir" != "$2" ] && [ "${#dir}" -gt "${#2}" ] && rmdir "$dir" 2>/dev/null; do
    dir=$(dirname "$dir")
  done
}

if [ "$action" = uninstall ]; then
  files | while IFS= read -r f; do
    if [ -e "$root/$f" ] || [ -L "$root/$f" ]; then
      rm -f "$root/$f"
      echo "removed $root/$f"
    fi
    prune "$root/$f" "$root"
  done
  # The autostart entry only when it is still the one install wrote, not one the user changed.
  if [ -f "$autostart_file" ] && desktop_entry | cmp -s - "$autostart_file"; then
    rm -f "$autostart_file"
    echo "removed $autostart_file"
    prune "$autostart_file" "$autostart_dir"
  fi
  if [ -d "$root/lib/tendelo" ]; then
    echo "kept $root/lib/tendelo/ with your files:" $(ls -A "$root/lib/tendelo")
  fi
  exit 0
fi

program=$build/src/tendelo
icons=$build/data/icons/hicolor
for need in "$program" "$icons/256x256/apps/$APP_ID.png"; do
  if [ ! -e "$need" ]; then
    echo "$need is missing: build first (make build)" >&2
    exit 1
  fi
done

install -d "$root/lib/tendelo" "$root/bin"
install -m 755 "$program" "$root/lib/tendelo/tendelo"
ln -sfn ../lib/tendelo/tendelo "$root/bin/tendelo"
entry=$(mktemp)
trap 'rm -f "$entry"' EXIT
desktop_entry > "$entry"
install -D -m 644 "$entry" "$root/share/applications/$APP_ID.desktop"
install -D -m 644 "$src/data/$APP_ID.metainfo.xml" "$root/share/metainfo/$APP_ID.metainfo.xml"
install -D -m 644 "$src/data/tendelo.1" "$root/share/man/man1/tendelo.1"
install -D -m 644 "$src/data/tendelo.rules.yml" "$root/share/tendelo/tendelo.rules.yml"
for s in $ICON_SIZES; do
  install -D -m 644 "$icons/${s}x$s/apps/$APP_ID.png" "$root/share/icons/hicolor/${s}x$s/apps/$APP_ID.png"
done
echo "installed Tendelo under $root (command: $prefix/bin/tendelo, files beside $prefix/lib/tendelo/tendelo)"

if [ "$autostart" = yes ]; then
  install -D -m 644 "$entry" "$autostart_file"
  echo "Tendelo starts at login: $autostart_file"
fi
