#!/usr/bin/env bash
# The real-shop bench, from nothing to the README's rows (not run by CI or scripts/test: it
# takes minutes and needs root):
#   1. starts (or makes) a real PrestaShop 8.2.1 with ../shared/realshop/setup.sh in SHOPDIR,
#   2. fills it with generate.py (50,000 products, 50,000 customers, 100,000 orders; seeded),
#   3. installs the companion module (module/vrkbridge) with module.sh,
#   4. switches php-fpm's access log on (each request's time and peak memory) and puts
#      floor.php in the shop's root,
#   5. runs bench.py and prints the rows as bench/table.py makes them, with the machine's load.
#
#   bench/realshop/run.sh SHOPDIR [bench.py options…]
#   KVR_RS_PORTS="8861 8862 3361"  the shop's HTTP, HTTPS and database ports (its setup.sh defaults otherwise)
#   KVR_RS_SKIP_GENERATE=1         keep the shop's data as it is (a shop generated before)
#   KVR_RS_SEED=1                  the generator's seed
#   KVR_REALSHOP=DIR               the folder of the real shop's setup.sh and module.sh
#   KVR_RS_PS9=1                   a PrestaShop 9.0.0 (../shared/realshop9's setup.sh; module.sh stays
#                                  8.2.1's): its API client gets the module's scopes and the copies
#                                  run through the Admin API too (bench.py --admin-api)
#   KVR_RS_SIZE="P O C"            products, orders and customers to generate (50000 100000 50000)
# The report and the table stay in SHOPDIR/bench/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
# The real shop's scripts: KVR_REALSHOP, or ../shared/realshop beside the checkout (or beside
# the main checkout, for a worktree one level further down).
shared="${KVR_REALSHOP:-}"
if [[ -z $shared ]]; then
  for d in "$root/../shared/realshop" "$root/../../shared/realshop"; do
    [[ -f $d/setup.sh ]] && { shared="$(cd "$d" && pwd)"; break; }
  done
fi
[[ -n $shared && -f $shared/setup.sh ]] || { echo "realshop bench: no ../shared/realshop (set KVR_REALSHOP)" >&2; exit 1; }
[[ $# -ge 1 ]] || { echo "usage: $0 SHOPDIR [bench.py options…]" >&2; exit 2; }
dir="$1"; shift
[[ $(id -u) -eq 0 ]] || { echo "realshop bench: needs root (the shop's servers run as mysql and www-data)" >&2; exit 1; }

if [[ -n ${KVR_RS_PORTS:-} ]]; then
  read -r HTTP_PORT HTTPS_PORT DB_PORT <<<"$KVR_RS_PORTS"
  export HTTP_PORT HTTPS_PORT DB_PORT
fi
setup="$shared/setup.sh"
extra=()
if [[ -n ${KVR_RS_PS9:-} ]]; then
  setup="$shared/../realshop9/setup.sh"
  [[ -f $setup ]] || { echo "realshop bench: no realshop9 beside $shared" >&2; exit 1; }
  extra=(--admin-api)
fi
echo "realshop bench: shop in $dir" >&2
bash "$setup" "$dir" >"$dir.setup.log" 2>&1 || { tail -20 "$dir.setup.log" >&2; exit 1; }
dir="$(cd "$dir" && pwd)"
www="$dir/www"

if [[ -z ${KVR_RS_SKIP_GENERATE:-} ]]; then
  read -r products orders customers <<<"${KVR_RS_SIZE:-50000 100000 50000}"
  python3 "$here/generate.py" "$dir" --seed "${KVR_RS_SEED:-1}" --products "$products" --orders "$orders" \
    --customers "$customers" >&2
fi
bash "$shared/module.sh" "$dir" "$root/module/vrkbridge" >"$dir/log/module-install.log" 2>&1 ||
  { tail -20 "$dir/log/module-install.log" >&2; exit 1; }
if [[ -n ${KVR_RS_PS9:-} ]]; then
  # The client the shop's setup made, given the scopes the module has just declared.
  client="$(sed -n 's/^API_CLIENT_ID=//p' "$dir/shop.env")"
  secret="$(sed -n 's/^API_CLIENT_SECRET=//p' "$dir/shop.env")"
  runuser -u www-data -- php "$dir/etc/ps9conf.php" "$www" apiclient "$client" "$secret" >&2
fi

# php-fpm logs each request's time (ms) and PHP's peak memory (bytes), read by bench.py.
# setup.sh writes the pool's configuration afresh, so the lines are added each time.
conf="$dir/etc/php-fpm.conf"
if ! grep -q '^access.log' "$conf"; then
  cat >>"$conf" <<EOF
access.log = $dir/log/fpm-access.log
access.format = "%{mili}d %{bytes}M %s %m %r%Q%q"
EOF
  kill -USR2 "$(cat "$dir/run/php-fpm.pid")"
  sleep 2
fi
install -o www-data -g www-data -m 644 "$here/floor.php" "$www/kvr-bench-floor.php"

out="$dir/bench"
mkdir -p "$out"
echo "realshop bench: $(uptime)" | tee "$out/load.txt" >&2
python3 "$here/bench.py" "$dir" --out "$out/realshop.json" "${extra[@]}" "$@"
echo "realshop bench: $(uptime)" | tee -a "$out/load.txt" >&2
python3 "$root/bench/table.py" "$out/realshop.json" | tee "$out/table.md"
