#!/bin/sh
# Runs a command beside a journal of its own: a real systemd-journald, started as a plain process
# in a private mount namespace, with tmpfs over /run/systemd, /run/log and /var/log/journal. The
# mounts live and die with the namespace; nothing of the machine is bound into them, and nothing
# is removed afterwards. Needs root and mount namespaces; exits 77 (skipped) without them.
#   with_private_journal.sh COMMAND [ARGS...]
# COMMAND finds the journal's pid in TENDELO_TEST_JOURNALD_PID and its files in /run/log/journal.
set -eu

if [ -z "${TENDELO_TEST_PRIVATE_MOUNTS:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: a private journal needs root (mount namespace)"
    exit 77
  fi
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "skipped: no mount namespace here (unshare -m refused)"
    exit 77
  fi
  TENDELO_TEST_PRIVATE_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
fi

# Mount points a machine that never ran systemd may lack (they stay, empty).
mkdir -p /run/systemd /run/log
mount -t tmpfs -o mode=0755 tmpfs /run/systemd
mount -t tmpfs -o mode=0755 tmpfs /run/log
if [ -d /var/log/journal ]; then
  # So that this journal never writes beside the machine's persistent one.
  mount -t tmpfs -o mode=0755 tmpfs /var/log/journal
fi
mkdir /run/systemd/journal

/lib/systemd/systemd-journald &
journald=$!
stop() { kill -CONT "$journald" 2>/dev/null || true; kill "$journald" 2>/dev/null || true; wait "$journald" 2>/dev/null || true; }
trap stop EXIT
tries=0
until [ -S /run/systemd/journal/socket ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 3000 ] || ! kill -0 "$journald" 2>/dev/null; then
    echo "systemd-journald did not come up" >&2
    exit 1
  fi
  sleep 0.01
done

status=0
TENDELO_TEST_JOURNALD_PID=$journald "$@" || status=$?
exit "$status"
