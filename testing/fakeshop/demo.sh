#!/usr/bin/env bash
# The demo: the fake shop on 127.0.0.1 with a seeded catalog (50,000 products with
# combinations, categories, orders and customers; KVR_DEMO_PRODUCTS=N for another size),
# a demo profile for it in a folder of its own (never the user's data folder) and its key
# in a private keyring on a D-Bus session of its own (never the user's keyring), then
# PROGRAM [ARGS…] on it (scripts/run passes the built kelvaro, with --serve 0 when there
# is no display). When the program stops, the fake shop stops and the folder is removed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -gt 0 ] || { echo "usage: demo.sh PROGRAM [ARGS…]" >&2; exit 2; }

products="${KVR_DEMO_PRODUCTS:-50000}"
python="${KVR_PYTHON:-python3}"
profile_id=demo
demo="$(mktemp -d "${TMPDIR:-/tmp}/kelvaro-demo.XXXXXX")"
shop_pid=""
cleanup() {
  if [ -n "$shop_pid" ]; then
    kill "$shop_pid" 2>/dev/null || true
    wait "$shop_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$demo/share" "$demo/run"
chmod 700 "$demo" "$demo/run"

echo "demo: starting the demo shop ($products products) on 127.0.0.1" >&2
"$python" "$here/server.py" --port 0 --products "$products" --seed 1 >"$demo/shop.out" &
shop_pid=$!
# Its second line is one JSON object with the URL and the key.
for _ in $(seq 600); do
  [ "$(wc -l <"$demo/shop.out")" -ge 2 ] && break
  kill -0 "$shop_pid" 2>/dev/null || { echo "demo: the demo shop did not start" >&2; exit 1; }
  sleep 0.1
done
read -r url key < <(sed -n 2p "$demo/shop.out" |
  "$python" -c 'import json,sys; i=json.load(sys.stdin); print(i["url"], i["apiKey"])')
[ -n "${key:-}" ] || { echo "demo: the demo shop did not start" >&2; exit 1; }

# profiles.json as the program writes it: a Webservice profile over http:// on
# loopback, so a development shop, marked demo.
data_dir="$demo/share/com.tarnwick.kelvaro"
mkdir -p "$data_dir"
"$python" - "$data_dir/profiles.json" "$profile_id" "$url" <<'EOF'
import json, os, sys
path, pid, url = sys.argv[1:]
profile = {"id": pid, "kind": "webservice", "name": "Boutique de démonstration", "url": url,
           "clientId": "", "station": "", "devInsecureTls": True, "httpUser": "", "demo": True}
with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w", encoding="utf-8") as f:
    f.write(json.dumps([profile], indent=2, ensure_ascii=False))
EOF

export KVR_DEMO_USER_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}"
export XDG_DATA_HOME="$demo/share" XDG_RUNTIME_DIR="$demo/run"
status=0
# The session bus and the keyring daemon write their own lines (in English) to the
# session's error output: they go to a log in the demo folder, and the program and this
# demo keep the terminal's (descriptor 3).
exec 3>&2
printf %s "$key" | dbus-run-session -- "$here/demo-session.sh" "$profile_id" "$@" 2>"$demo/bus.log" || status=$?
# A demo that ended in failure shows what its session said, before the folder goes.
if [ "$status" -ne 0 ] && [ "$status" -ne 130 ] && [ -s "$demo/bus.log" ]; then
  echo "demo: the last lines of its D-Bus session:" >&2
  tail -n 20 "$demo/bus.log" >&2
fi
exit "$status"
