#!/bin/sh
# Installs an npm package pinned by a package-lock.json into a build folder, for a
# test that runs an official client. Never fails: without node, npm or the network the
# test skips itself.
#   npm_install.sh <source folder with package.json and package-lock.json> <target folder>
#                  <package name> <what it is, for the messages>
src=$1
dst=$2
package=$3
what=$4
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node or npm not found: the $what test will be skipped"
  echo "(scripts/deps installs them)"
  exit 0
fi
mkdir -p "$dst" || exit 0
cp "$src/package.json" "$src/package-lock.json" "$dst/" || exit 0
if [ -f "$dst/node_modules/$package/package.json" ] &&
   cmp -s "$src/package-lock.json" "$dst/node_modules/.package-lock.json.installed"; then
  echo "$what already installed"
  exit 0
fi
cd "$dst" || exit 0
if npm ci --no-audit --no-fund --loglevel=error; then
  cp package-lock.json node_modules/.package-lock.json.installed
  echo "$what installed"
else
  echo "npm ci failed (offline?): the $what test will be skipped"
fi
exit 0
