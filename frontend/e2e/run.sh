#!/bin/sh
# End-to-end tests of the page: the real native side (kelvaro --serve) against the
# fake shop, in headless Chromium, with a private keyring and a temporary home.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="${KVR_ROOT:-$(cd "$here/../.." && pwd)}"
build="$(cd "$root/${KVR_BUILD_DIR:-build}" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share" \
       XDG_CONFIG_HOME="$tmp/home/.config" KVR_ROOT="$root" KVR_BIN="$build/app/kelvaro" \
       KVR_SHOTS="$build/screenshots" TZ=Europe/Paris
# The whole run is bounded: a hang must end as a failure, not hold the caller.
exec dbus-run-session -- sh -c '
  printf %s kelvaro-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec timeout -k 10 1200 node "$0"' "$here/run.mjs"
