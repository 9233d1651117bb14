#!/bin/sh
# scripts/run builds every program of the release build, not only the server: run on
# a copy of the script with stand-ins for the package check, cmake and the server.
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/bin"
cp "$source_dir/scripts/run" "$work/repo/scripts/run"
printf '#!/bin/sh\nexit 0\n' > "$work/repo/scripts/deps"
cat > "$work/bin/cmake" <<'FAKE'
#!/bin/sh
echo "cmake $*" >> "$CMAKE_LOG"
if [ "$1" = "--build" ]; then
  mkdir -p "$2/server"
  printf '#!/bin/sh\necho "korvanedb $*"\n' > "$2/server/korvanedb"
  chmod +x "$2/server/korvanedb"
fi
FAKE
chmod +x "$work/repo/scripts/run" "$work/repo/scripts/deps" "$work/bin/cmake"
export CMAKE_LOG="$work/cmake.log"
started=$(PATH="$work/bin:$PATH" "$work/repo/scripts/run" --port 9090)
build=$(grep -- '--build' "$CMAKE_LOG")
case "$build" in
  *--target*) echo "scripts/run builds only some programs: $build"; exit 1 ;;
esac
[ "$started" = "korvanedb --port 9090" ] || { echo "the server was started as: $started"; exit 1; }
echo ok
