#!/usr/bin/env bash
# Starts the real PrestaShop of ../shared/realshop in DIR (free ports) and installs the module's
# archive by module.sh, for the tests that need a real shop (ctest realshop-*):
#   testing/realshop/start.sh DIR        then   DIR/shop.env   (KVR_REALSHOP_ENV)
#   testing/realshop/start.sh --stop DIR
# Exit 0: the shop runs with the module. Exit 3: it cannot start here (not root, no
# ../shared/realshop, the platform's setup failed), the reason on the last line. Exit 1: the
# module did not install (a fault of the module).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
shared=""
for d in "${KVR_SHARED:-}" "$root/../shared" "$root/../../shared"; do
  if [ -n "$d" ] && [ -f "$d/realshop/setup.sh" ]; then shared="$(cd "$d/realshop" && pwd)"; break; fi
done
if [ "${1:-}" = --stop ]; then
  dir="${2:?usage: start.sh --stop DIR}"
  [ -n "$shared" ] && [ -d "$dir" ] && bash "$shared/stop.sh" "$dir" >/dev/null 2>&1 || true
  exit 0
fi
dir="${1:?usage: start.sh DIR}"
if [ -z "$shared" ]; then echo "no ../shared/realshop beside the repository"; exit 3; fi
if [ "$(id -u)" != 0 ]; then echo "not root (the shop's servers run as mysql and www-data)"; exit 3; fi
mkdir -p "$dir"
read -r http https db < <(python3 -c '
import socket
s = [socket.socket() for _ in range(3)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
if ! HTTP_PORT=$http HTTPS_PORT=$https DB_PORT=$db bash "$shared/setup.sh" "$dir" >"$dir.setup.log" 2>&1; then
  tail -n 15 "$dir.setup.log"
  echo "the platform's setup.sh failed (log: $dir.setup.log)"
  exit 3
fi
bash "$root/module/build-zip.sh" "$dir/module" >/dev/null
if ! bash "$shared/module.sh" "$dir" "$dir/module/vrkbridge.zip" >"$dir.module.log" 2>&1; then
  cat "$dir.module.log"
  echo "module.sh could not install the module"
  exit 1
fi
# the tests change the shop through PrestaShop's own classes with this script, as www-data
cp "$root/testing/realshop/shop_edit.php" "$dir/etc/shop_edit.php"
# the tests' pictures are served from this machine, which a shop refuses by default
runuser -u www-data -- php -d error_reporting='E_ALL & ~E_DEPRECATED' "$dir/etc/shop_edit.php" "$dir/www" config VRKBRIDGE_MEDIA_LOCAL 1 >/dev/null
echo "real shop with the module at $(sed -n 's/^URL=//p' "$dir/shop.env")"
