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
echo "realshop bench: shop in $dir" >&2
bash "$shared/setup.sh" "$dir" >"$dir.setup.log" 2>&1 || { tail -20 "$dir.setup.log" >&2; exit 1; }
dir="$(cd "$dir" && pwd)"
www="$dir/www"

if [[ -z ${KVR_RS_SKIP_GENERATE:-} ]]; then
  python3 "$here/generate.py" "$dir" --seed "${KVR_RS_SEED:-1}" >&2
fi
bash "$shared/module.sh" "$dir" "$root/module/vrkbridge" >"$dir/log/module-install.log" 2>&1 ||
  { tail -20 "$dir/log/module-install.log" >&2; exit 1; }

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
python3 "$here/bench.py" "$dir" --out "$out/realshop.json" "$@"
echo "realshop bench: $(uptime)" | tee -a "$out/load.txt" >&2
python3 "$root/bench/table.py" "$out/realshop.json" | tee "$out/table.md"
