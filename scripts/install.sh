#!/bin/sh
# Installs a built Tendelo, or removes what an install put there. No root needed for a prefix
# the user owns (the default, ~/.local).
#
#   scripts/install.sh [--build DIR] [--prefix DIR] [--destdir DIR] [--autostart] [--strip]
#   scripts/install.sh --uninstall [--prefix DIR]
#
# Layout under PREFIX:
#   lib/tendelo/tendelo        the program; its files (tdset.ini, Tendelo.log, Td.log) go beside it
#   bin/tendelo                a relative symbolic link to it (the program finds its real folder)
#   share/applications/, share/metainfo/, share/icons/hicolor/*/apps/, share/man/man1/
#   share/tendelo/tendelo.rules.yml  Prometheus alert rules for the metrics file
# The systemd user unit tendelo.service goes to PREFIX/lib/systemd/user for /usr and /usr/local
# (the folders the user manager reads), else to $XDG_DATA_HOME/systemd/user (~/.local/share).
# --autostart starts Tendelo at login: where the session's systemd user manager runs the
# graphical session (graphical-session.target is active, as on GNOME and KDE Plasma) by enabling
# the unit, which also starts it again when it crashes or hangs; elsewhere by writing the desktop
# entry to $XDG_CONFIG_HOME/autostart (default ~/.config/autostart). Never both.
# --strip installs the program without its symbols (packages strip on their own).
# --destdir stages everything under DIR (for packages); paths written into files still name PREFIX.
# Uninstall first stops what runs the program installed there: tendelo.service (stopped and
# disabled) and any other copy of this user (ended with SIGTERM, which writes its shutdown entry).
# Then it removes these files only: the program's own files beside it (settings and logs) stay,
# and so does the folder holding them.
set -eu

APP_ID=org.example.Tendelo
ICON_SIZES="16 22 24 32 48 64 128 256"
src=$(cd "$(dirname "$0")/.." && pwd)

build=build
prefix=${HOME:?HOME is not set}/.local
destdir=
autostart=no
strip=no
action=install
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --destdir) destdir=$2; shift 2 ;;
    --autostart) autostart=yes; shift ;;
    --strip) strip=yes; shift ;;
    --uninstall) action=uninstall; shift ;;
    *) echo "usage: $0 [--uninstall] [--build DIR] [--prefix DIR] [--destdir DIR] [--autostart] [--strip]" >&2; exit 2 ;;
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
case "$prefix" in
  /usr|/usr/local) unit_dir=$root/lib/systemd/user; unit_top=$root ;;
  *) data_home=${XDG_DATA_HOME:-$HOME/.local/share}
     case "$data_home" in /*) ;; *) data_home=$HOME/.local/share ;; esac
     unit_dir=$destdir$data_home/systemd/user; unit_top=$destdir$HOME ;;
esac
unit_file=$unit_dir/tendelo.service
# Enabled, the unit is linked from here (systemctl --user enable).
unit_link=$autostart_dir/systemd/user/graphical-session.target.wants/tendelo.service

# Whether this session's systemd user manager runs the graphical session.
session_manager_runs() {
  command -v systemctl >/dev/null 2>&1 && systemctl --user is-active --quiet graphical-session.target 2>/dev/null
}
user_manager_reachable() {
  command -v systemctl >/dev/null 2>&1 && systemctl --user show-environment >/dev/null 2>&1
}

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

# The TryExec value: the command as a desktop entry's string (backslashes doubled).
tryexec_value() {
  if [ "$prefix" = /usr ]; then
    printf 'tendelo'
  else
    printf '%s' "$prefix/bin/tendelo" | sed -e 's/\\/\\\\/g'
  fi
}

desktop_entry() {
  exec=$(exec_value)
  # The replacement goes through awk so that no character of the path means anything to sed.
  EXEC_LINE="Exec=$exec" TRYEXEC_LINE="TryExec=$(tryexec_value)" awk '
    /^Exec=/ { print ENVIRON["EXEC_LINE"]; next }
    /^TryExec=/ { print ENVIRON["TRYEXEC_LINE"]; next }
    { print }' "$src/data/$APP_ID.desktop"
}

# The unit, its ExecStart the full path quoted for systemd (which expands % and $ in it).
unit_text() {
  quoted=$(printf '%s' "$prefix/bin/tendelo" | sed -e 's/[\\"]/\\&/g' -e 's/%/%%/g' -e 's/\$/$$/g')
  EXEC_LINE="ExecStart=\"$quoted\"" awk '/^ExecStart=/ { print ENVIRON["EXEC_LINE"]; next } { print }' \
    "$src/data/tendelo.service"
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

# Pids of this user's processes that run the program installed here (its file may be deleted by
# now: the kernel then adds " (deleted)" to the link).
running_copies() {
  program=$root/lib/tendelo/tendelo
  me=$(id -u)
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    case "$exe" in "$program"|"$program (deleted)") ;; *) continue ;; esac
    [ "$(stat -c %u "$d" 2>/dev/null)" = "$me" ] || continue
    echo "${d#/proc/}"
  done
}

if [ "$action" = uninstall ]; then
  # What runs is stopped first: a service left running under a unit that is gone goes on
  # restarting the deleted program until logout.
  if user_manager_reachable && { [ -f "$unit_file" ] || [ -e "$unit_link" ] || [ -L "$unit_link" ]; }; then
    # Waiting to be started again counts as running too.
    case "$(systemctl --user show -p ActiveState --value tendelo.service 2>/dev/null)" in
      ''|inactive|failed) ;;
      *) systemctl --user stop tendelo.service >/dev/null 2>&1 || true
         echo "stopped tendelo.service" ;;
    esac
  fi
  if [ -e "$unit_link" ] || [ -L "$unit_link" ]; then
    if user_manager_reachable; then
      systemctl --user disable tendelo.service >/dev/null 2>&1 || true
    fi
    rm -f "$unit_link"
    prune "$unit_link" "$autostart_dir"
    echo "Tendelo no longer starts at login (tendelo.service disabled)"
  fi
  # Copies outside the unit (started by the autostart entry or by hand) end in order on SIGTERM,
  # their shutdown entry written.
  copies=$(running_copies)
  if [ -n "$copies" ]; then
    kill -TERM $copies 2>/dev/null || true
    i=0
    while [ -n "$(running_copies)" ] && [ "$i" -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    left=$(running_copies)
    for p in $copies; do
      case " $left " in
        *" $p "*) echo "Tendelo (process $p) did not end: end it with kill $p" >&2 ;;
        *) echo "ended Tendelo (process $p), started outside tendelo.service" ;;
      esac
    done
  fi
  if [ -f "$unit_file" ]; then
    rm -f "$unit_file"
    echo "removed $unit_file"
    prune "$unit_file" "$unit_top"
    if user_manager_reachable; then systemctl --user daemon-reload >/dev/null 2>&1 || true; fi
  fi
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
  elif [ -f "$autostart_file" ]; then
    echo "kept $autostart_file: you changed it, so it is yours to remove (its TryExec makes the desktop skip it while Tendelo is not installed)"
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
if [ "$strip" = yes ]; then
  install -m 755 -s "$program" "$root/lib/tendelo/tendelo"
else
  install -m 755 "$program" "$root/lib/tendelo/tendelo"
fi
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
unit_text > "$entry"
install -D -m 644 "$entry" "$unit_file"
echo "installed Tendelo under $root (command: $prefix/bin/tendelo, files beside $prefix/lib/tendelo/tendelo)"
if [ -z "$destdir" ]; then
  case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) echo "note: $prefix/bin is not on your PATH: run Tendelo as $prefix/bin/tendelo, or add the folder to PATH" >&2 ;;
  esac
fi

if [ "$autostart" = yes ]; then
  if session_manager_runs; then
    systemctl --user daemon-reload
    systemctl --user enable tendelo.service 2>/dev/null
    # An autostart entry of an earlier install would start a second copy at login.
    if [ -f "$autostart_file" ] && desktop_entry | cmp -s - "$autostart_file"; then
      rm -f "$autostart_file"
      prune "$autostart_file" "$autostart_dir"
      echo "removed $autostart_file: the user service starts Tendelo now"
    elif [ -f "$autostart_file" ]; then
      echo "note: $autostart_file (changed by you) still starts Tendelo at login too: remove it" >&2
    fi
    echo "Tendelo starts at login as the systemd user service tendelo.service (started again when it crashes or hangs); systemctl --user start tendelo.service starts it now"
  else
    if [ -e "$unit_link" ] || [ -L "$unit_link" ]; then
      rm -f "$unit_link"
      echo "tendelo.service no longer starts at login: the autostart entry does"
    fi
    desktop_entry > "$entry"
    install -D -m 644 "$entry" "$autostart_file"
    echo "Tendelo starts at login: $autostart_file"
  fi
fi
