#!/bin/sh
# Builds the Debian package and the portable archive into OUT_DIR.
#   scripts/make-package.sh OUT_DIR                 builds the program anew, as Debian builds it
#                                                   (dpkg-buildpackage, hardening flags, no tests)
#   scripts/make-package.sh --prebuilt BUILD OUT_DIR  packages the program of an existing build tree
# Works on a copy of the sources in OUT_DIR/src, so the checkout stays clean.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
prebuilt=
if [ "${1:-}" = --prebuilt ]; then
  prebuilt=$(cd "$2" && pwd)
  shift 2
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--prebuilt BUILD] OUT_DIR" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)

# The copy: sources only, no build trees and no history.
rm -rf "$out/src"
mkdir -p "$out/src"
if [ -n "$prebuilt" ]; then
  # Only what packaging reads.
  (cd "$src" && tar -cf - debian scripts/install.sh data) | tar -C "$out/src" -xf -
else
  (cd "$src" && tar --exclude='./build*' --exclude=./.git --exclude='./obj-*' -cf - .) | tar -C "$out/src" -xf -
fi

cd "$out/src"
if [ -n "$prebuilt" ]; then
  TENDELO_PREBUILT=$prebuilt fakeroot debian/rules binary
  bin=$prebuilt
else
  dpkg-buildpackage -b -us -uc
  bin=$out/src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
fi
"$src/scripts/make-portable.sh" "$bin" "$out"
ls -l "$out"/*.deb "$out"/*.tar.gz
