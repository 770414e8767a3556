#!/usr/bin/env bash
# Starts the real program under a virtual display and keeps a screenshot.
set -euo pipefail
bin=$1 out=$2
mkdir -p "$out"
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$(dirname "$0")/window_smoke_inner.sh" "$bin" "$out"
