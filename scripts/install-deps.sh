#!/bin/sh
# Installs, from Debian's archive, whatever the build, the program and the tests need and the
# machine lacks. Idempotent: packages already present are left alone; sudo only when not root.
set -eu

RUN_PKGS="qt6-base-dev libqt6network6 libqt6dbus6 fonts-liberation2 libxcb1-dev libxcb-res0-dev libxcb-xinput-dev libice-dev libsystemd-dev libdw-dev xdg-utils cmake g++ make pkg-config libcurl4-openssl-dev ca-certificates"
PACKAGE_PKGS="build-essential dpkg-dev debhelper fakeroot lintian binutils"
TEST_PKGS="libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox trayer xcompmgr zenity \
imagemagick x11-utils x11-apps xdotool libfaketime python3 procps fonts-dejavu-core \
x11-session-utils x11-xserver-utils dbus-daemon dbus-bin xfce4-panel xfconf \
weston xwayland dbus at-spi2-core python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0 qt6-wayland \
$PACKAGE_PKGS desktop-file-utils appstream man-db file systemd prometheus prometheus-node-exporter tinyproxy openssl mousepad gdb chromium stress-ng"

case "${1:-run}" in
  run)  pkgs="$RUN_PKGS" ;;
  test) pkgs="$RUN_PKGS $TEST_PKGS" ;;
  package) pkgs="$RUN_PKGS $PACKAGE_PKGS" ;;
  fuzz) pkgs="$RUN_PKGS clang libclang-rt-14-dev" ;;
  load) pkgs="stress-ng" ;;  # scripts/test-under-load.sh
  *) echo "usage: $0 [run|test|package|fuzz|load]" >&2; exit 2 ;;
esac

missing=""
for p in $pkgs; do
  # dpkg-query prints "install ok installed" only for a package that is really there.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing from Debian:$missing"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
