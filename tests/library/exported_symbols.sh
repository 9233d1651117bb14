#!/bin/sh
# The functions a shared library exports must be exactly the functions its header
# declares: usage exported_symbols.sh <library> <header>.
set -eu
library=$1
header=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
grep -o 'korvanedb_[a-z_]*(' "$header" | tr -d '(' | sort -u >"$tmp/declared"
nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | sort -u \
  >"$tmp/exported"
if ! diff -u "$tmp/declared" "$tmp/exported"; then
  echo "the exported symbols differ from the header's functions (- declared, + exported)" >&2
  exit 1
fi
echo "$(wc -l <"$tmp/exported") functions exported, as declared"
