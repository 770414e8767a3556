#!/usr/bin/env bash
# Runs bench/realshop/program.py in a private D-Bus session with its own gnome-keyring (the
# profile's key stays there); arguments go to the script. Run by hand (as root), not by CI.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${KVR_RS_SESSION:-}" ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/share" "$tmp/run"
  chmod 700 "$tmp/run"
  XDG_DATA_HOME="$tmp/share" XDG_RUNTIME_DIR="$tmp/run" KVR_RS_SESSION=1 \
    exec dbus-run-session -- "$0" "$@" 2> >(grep -v '^dbus-daemon\[' >&2)
fi
password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
printf %s "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
unset password
exec python3 "$here/program.py" "$@"
