#!/usr/bin/env bash
# Starts the real PrestaShop 9 of ../shared/realshop9 in DIR (free ports) and installs the module's
# archive by ../shared/realshop/module.sh, then gives the Admin API client the module's scopes,
# for the tests that need it (ctest realshop9-*):
#   testing/realshop/start9.sh DIR        then   DIR/shop.env   (KVR_REALSHOP9_ENV)
#   testing/realshop/start9.sh --stop DIR
# Exit 0: the shop runs with the module. Exit 3: it cannot start here (not root, no
# ../shared/realshop9, the platform's setup failed), the reason on the last line. Exit 1: the
# module did not install, or the shop stopped answering once it was in (a fault of the module).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
shared=""
for d in "${KVR_SHARED:-}" "$root/../shared" "$root/../../shared"; do
  if [ -n "$d" ] && [ -f "$d/realshop9/setup.sh" ] && [ -f "$d/realshop/module.sh" ]; then shared="$(cd "$d" && pwd)"; break; fi
done
if [ "${1:-}" = --stop ]; then
  dir="${2:?usage: start9.sh --stop DIR}"
  [ -n "$shared" ] && [ -d "$dir" ] && bash "$shared/realshop9/stop.sh" "$dir" >/dev/null 2>&1 || true
  exit 0
fi
dir="${1:?usage: start9.sh DIR}"
if [ -z "$shared" ]; then echo "no ../shared/realshop9 beside the repository"; exit 3; fi
if [ "$(id -u)" != 0 ]; then echo "not root (the shop's servers run as mysql and www-data)"; exit 3; fi
mkdir -p "$dir"
read -r http https db < <(python3 -c '
import socket
s = [socket.socket() for _ in range(3)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
if ! HTTP_PORT=$http HTTPS_PORT=$https DB_PORT=$db bash "$shared/realshop9/setup.sh" "$dir" >"$dir.setup.log" 2>&1; then
  tail -n 15 "$dir.setup.log"
  echo "the platform's setup.sh failed (log: $dir.setup.log)"
  exit 3
fi
bash "$root/module/build-zip.sh" "$dir/module" >/dev/null
if ! bash "$shared/realshop/module.sh" "$dir" "$dir/module/vrkbridge.zip" >"$dir.module.log" 2>&1; then
  cat "$dir.module.log"
  echo "module.sh could not install the module"
  exit 1
fi
# the client of shop.env given the module's scopes, now that the shop declares them
# shellcheck disable=SC1090
. <(grep -E '^(URL|URL_TLS|API_CLIENT_ID|API_CLIENT_SECRET)=' "$dir/shop.env")
runuser -u www-data -- php -d error_reporting='E_ALL & ~E_DEPRECATED' "$dir/etc/ps9conf.php" "$dir/www" \
  apiclient "$API_CLIENT_ID" "$API_CLIENT_SECRET" >>"$dir.module.log" 2>&1
cp "$root/testing/realshop/shop_edit.php" "$dir/etc/shop_edit.php"
# the shop answers with the module in: its back office, and a token for the module's scopes
bo=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$URL/admin-kvr/")
token=$(curl -s --cacert "$dir/etc/tls.crt" -o /dev/null -w '%{http_code}' -X POST "$URL_TLS/admin-api/access_token" \
  -d grant_type=client_credentials --data-urlencode "client_id=$API_CLIENT_ID" \
  --data-urlencode "client_secret=$API_CLIENT_SECRET" --data-urlencode "scope=vrk_read vrk_write")
case "$bo" in
  "302 $URL/admin-kvr/"*) ;;
  *) echo "with the module in, the back office answers $bo"; exit 1 ;;
esac
[ "$token" = 200 ] || { echo "with the module in, the token endpoint answers $token"; exit 1; }
echo "real PrestaShop 9 with the module at $URL_TLS"
