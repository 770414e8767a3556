#!/usr/bin/env bash
# Times a full walk of the catalog with curl: N products in pages of 2,000.
# Usage: testing/fakeshop/measure_pages.sh [N]
set -euo pipefail
n="${1:-50000}"
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp)"
page="$(mktemp)"
python3 "$here/server.py" --port 0 --products "$n" >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null; rm -f "$out" "$page"' EXIT
until [ "$(wc -l <"$out")" -ge 2 ]; do sleep 0.1; done
port="$(head -1 "$out")"
key="$(sed -n 2p "$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["apiKey"])')"
after=0 pages=0 rows=0 bytes=0 curl_s=0
start="$(date +%s.%N)"
while :; do
  t="$(curl -sf -o "$page" -w '%{time_total}' -u "$key:" \
    "http://127.0.0.1:$port/api/vrk_products?after_id=$after&before=0&limit=2000")"
  tail="$(tail -c 80 "$page")"
  got="$(grep -o '{"id":' "$page" | wc -l)"
  size="$(wc -c <"$page")"
  next="$(sed -n 's/.*"nextAfterId":\([0-9]*\).*/\1/p' <<<"$tail")"
  more=0; [[ "$tail" == *'"hasMore":true}' ]] && more=1
  pages=$((pages + 1)) rows=$((rows + got)) bytes=$((bytes + size))
  curl_s="$(awk "BEGIN{print $curl_s + $t}")"
  [ "$more" = 1 ] || break
  after="$next"
done
end="$(date +%s.%N)"
python3 -c "print('%d products in %d pages (%.1f MB): %.2f s in curl, %.2f s for the whole walk' % ($rows, $pages, $bytes / 1e6, $curl_s, $end - $start))"
