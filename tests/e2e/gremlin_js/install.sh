#!/bin/sh
# Installs the pinned Gremlin JavaScript driver into a build folder for the driver
# test. Never fails: without node, npm or the network the test skips itself.
#   install.sh <source folder with package.json and package-lock.json> <target folder>
src=$1
dst=$2
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node or npm not found: the Gremlin JavaScript driver test will be skipped"
  echo "(scripts/deps installs them)"
  exit 0
fi
mkdir -p "$dst" || exit 0
cp "$src/package.json" "$src/package-lock.json" "$dst/" || exit 0
if [ -f "$dst/node_modules/gremlin/package.json" ] &&
   cmp -s "$src/package-lock.json" "$dst/node_modules/.package-lock.json.installed"; then
  echo "Gremlin JavaScript driver already installed"
  exit 0
fi
cd "$dst" || exit 0
if npm ci --no-audit --no-fund --loglevel=error; then
  cp package-lock.json node_modules/.package-lock.json.installed
  echo "Gremlin JavaScript driver installed"
else
  echo "npm ci failed (offline?): the Gremlin JavaScript driver test will be skipped"
fi
exit 0
