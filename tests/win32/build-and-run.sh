#!/usr/bin/env bash
# Cross-builds the client's core and the Windows test programs for Windows through CMake
# with the mingw-w64 toolchain file (the build also checks that the Qt backend's Windows
# sources and the client's mains use no symbol of the client's code it leaves undefined),
# then runs every test program under Wine on a virtual display of its own, with a Wine
# prefix of its own inside the build folder.
#
# usage: build-and-run.sh [build folder] [test program ...]   (default: build-windows, all)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-windows}
shift || true
mkdir -p "$out"

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DHARROWDECK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$out" -j "${HARROWDECK_JOBS:-4}"

if [ $# -gt 0 ]; then
  tests=("$@")
else
  mapfile -t tests < "$out/windows-tests.txt"
fi

wine=/usr/lib/wine/wine64
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pulse=""
xvfb=""
pulse_dir=$(mktemp -d)
# Wine's own processes end before the X server they are connected to.
trap '"${wine%64}server" -k 2>/dev/null || true; kill $xvfb $pulse 2>/dev/null || true; rm -rf "$pulse_dir"' EXIT
# The X server takes a display nobody holds and names it once it accepts connections; one
# that does not start (or names none within the bound) ends the run.
mkfifo "$pulse_dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$pulse_dir/display" >/dev/null 2>&1 &
xvfb=$!
if ! read -r -t 30 number <"$pulse_dir/display" || [ -z "$number" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
# A private sound server with a null sink gives Wine playback endpoints, when it is installed.
if command -v pulseaudio >/dev/null; then
  HOME=$pulse_dir PULSE_RUNTIME_PATH=$pulse_dir XDG_RUNTIME_DIR=$pulse_dir pulseaudio --system=false -n \
    --exit-idle-time=-1 --daemonize=no -L module-null-sink -L module-native-protocol-unix >/dev/null 2>&1 &
  pulse=$!
  for _ in $(seq 50); do [ -e "$pulse_dir/native" ] && break; sleep 0.1; done
  export PULSE_SERVER="unix:$pulse_dir/native"
fi

failed=()
for test in "${tests[@]}"; do
  echo "== $test"
  if ! DISPLAY=":$number" timeout 300 "$wine" "$out/tests/win32/$test.exe" 2> >(grep -v '^ALSA lib' >&2); then
    failed+=("$test")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Windows test programs failed: ${failed[*]}" >&2
  exit 1
fi
echo "all ${#tests[@]} Windows test programs passed"
