#!/usr/bin/env bash
# Inside the virtual display: start the program, wait for its window, take a screenshot.
set -euo pipefail
bin=$1 out=$2
export HOME="$out/home" XDG_DATA_HOME="$out/home/data" XDG_CONFIG_HOME="$out/home/config"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
rm -rf "$HOME"; mkdir -p "$HOME"
"$bin" 2>"$out/stderr.txt" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Kelvaro"' && break
  kill -0 $pid 2>/dev/null || { cat "$out/stderr.txt"; exit 1; }
  sleep 0.2
done
xwininfo -root -tree | grep -q '"Kelvaro"' || { echo "no window"; exit 1; }
sleep 3  # the page paints
import -window root "$out/program.png"
test -d "$XDG_DATA_HOME/com.tarnwick.kelvaro"
kill -0 $pid
echo "window shown; screenshot in $out/program.png"
