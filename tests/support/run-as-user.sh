#!/bin/sh
# Runs a test as an ordinary user: file modes do not bind root, and a read-only program folder
# is what these tests are about. Started as root, the test runs as nobody in a home of its own.
#   run-as-user.sh PROGRAM [ARGS...]
set -eu
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
home=$(mktemp -d)
chown nobody "$home"
trap 'rm -rf "$home"' EXIT
HOME=$home setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
