#!/usr/bin/env bash
# Queries per second through the official Gremlin JavaScript driver over WebSocket
# beside TESK frames, against a release korvanedb on a scratch data folder.
# Usage: bench/gremlin_js/run.sh [seconds per figure]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build_dir=$root/build/bench
command -v node >/dev/null && command -v npm >/dev/null || {
  echo "node and npm are needed (scripts/deps installs them)" >&2
  exit 1
}
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_BENCH=ON \
  -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target korvanedb
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$here/package.json" "$here/package-lock.json" "$work/"
(cd "$work" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
"$build_dir/server/korvanedb" --data-dir "$work/data" --port 0 --no-socket \
  2>"$work/server.log" &
server=$!
port=
for _ in $(seq 1 100); do
  port=$(grep -o 'tcp=127.0.0.1:[0-9]*' "$work/server.log" | head -1 | cut -d: -f2 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log" >&2; exit 1; }
echo "cores: $(nproc)"
NODE_PATH="$work/node_modules" node "$here/ws_vs_tesk.js" "$port" "${1:-3}"
