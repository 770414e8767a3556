#!/bin/sh
# Runs the keyring tests against a real gnome-keyring-daemon in a private D-Bus session,
# with HOME and the runtime folder in a temporary place.
set -eu
test_binary="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share" \
       XDG_CONFIG_HOME="$tmp/home/.config" KVR_KEYRING_SESSION=1
exec dbus-run-session -- sh -c '
  printf %s kelvaro-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0" --gtest_filter="Keyring*"' "$test_binary"
