#!/bin/sh
# End-to-end tests of the page: the real native side (kelvaro --serve) against the
# fake shop, in headless Chromium, with a private keyring and a temporary home.
# Each group of cases (one module) runs in its own such world, several at a time
# (KVR_E2E_JOBS, default one per core: they mostly wait on the shop); KVR_E2E_GROUP=name runs one group here.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="${KVR_ROOT:-$(cd "$here/../.." && pwd)}"
build="$(cd "$root/${KVR_BUILD_DIR:-build}" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export KVR_ROOT="$root" KVR_BIN="$build/app/kelvaro" KVR_SHOTS="$build/screenshots" TZ=Europe/Paris
# The fake peers run under the interpreter the build chose for the tests.
KVR_PYTHON="${KVR_PYTHON:-$(sed -n 's/^KVR_PYTHON:FILEPATH=//p' "$build/CMakeCache.txt")}"
export KVR_PYTHON="${KVR_PYTHON:-python3}"

if [ -z "${KVR_E2E_GROUP:-}" ]; then
  node "$here/run.mjs" --groups >"$tmp/groups"
  cores="$(nproc)"
  jobs="${KVR_E2E_JOBS:-$(( cores > 2 ? cores : 2 ))}"
  # The longest groups start first, so the run does not end waiting on one started last.
  long='categories|big|orders|promos'
  { grep -xE "$long" "$tmp/groups" || true; grep -vxE "$long" "$tmp/groups" || true; } >"$tmp/order"
  # One line per group when it ends, then every group's log in registration order.
  <"$tmp/order" xargs -P "$jobs" -I '{}' sh -c '
    start=$(date +%s)
    KVR_E2E_GROUP="$1" "$0" >"$2/$1.log" 2>&1 && rc=0 || rc=$?
    echo "$rc" >"$2/$1.rc"
    echo "== e2e group $1: $( [ "$rc" = 0 ] && echo ok || echo "FAILED ($rc)" ) in $(( $(date +%s) - start )) s"
  ' "$here/run.sh" '{}' "$tmp"
  failed=0
  while read -r g; do
    echo "== e2e group $g"
    cat "$tmp/$g.log"
    [ "$(cat "$tmp/$g.rc" 2>/dev/null || echo 1)" = 0 ] || failed=$((failed + 1))
  done <"$tmp/groups"
  if [ "$failed" -gt 0 ]; then
    echo "$failed end-to-end group(s) failed"
    exit 1
  fi
  echo "every end-to-end group passed; screenshots in $KVR_SHOTS"
  exit 0
fi

mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share" \
       XDG_CONFIG_HOME="$tmp/home/.config"
# The update cases run the program as a user installs it: the archive of the built program
# (test key) installed with the README's own line in this home. Without it they are skipped
# and say why.
unset KVR_E2E_ARCHIVE KVR_E2E_NO_INSTALL
if [ "$KVR_E2E_GROUP" = settings ]; then
  line="$(grep -m1 '^k=\$(mktemp) && ' "$root/README.md" || true)"
  # Always the test key here, even where the maker's key is in the environment.
  if ! made="$(env -u KVR_SIGNING_KEY "$root/scripts/package" --build-dir "$build" --out "$tmp/package" 2>"$tmp/package.log")"; then
    export KVR_E2E_NO_INSTALL="scripts/package : $(tail -n1 "$tmp/package.log")"
  elif [ -z "$line" ]; then
    export KVR_E2E_NO_INSTALL="pas de ligne d'installation dans README.md"
  else
    archive="$(printf %s "$made" | "$KVR_PYTHON" -c 'import json, sys; print(json.load(sys.stdin)["archive"])')"
    name="$(basename "$archive")"
    if (cd "$tmp/package" && sh -c "$(printf %s "$line" | sed "s|FILE\.zip|$name|g")") >"$tmp/install.log" 2>&1; then
      export KVR_E2E_ARCHIVE="$archive" KVR_BIN="$HOME/.local/bin/kelvaro"
    else
      export KVR_E2E_NO_INSTALL="installation : $(tail -n1 "$tmp/install.log")"
    fi
  fi
  echo "e2e: ${KVR_E2E_ARCHIVE:+programme installé depuis $KVR_E2E_ARCHIVE}${KVR_E2E_NO_INSTALL:-}"
fi
# The whole run is bounded: a hang must end as a failure, not hold the caller. No exec,
# so the trap still removes the temporary home.
dbus-run-session -- sh -c '
  printf %s kelvaro-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec timeout -k 10 2400 node "$0"' "$here/run.mjs"
