#!/usr/bin/env bash
# Compiles the Windows-only sources with the mingw-w64 cross compiler and runs their test
# program under Wine on a virtual display.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-win32}
mkdir -p "$out"
cxx=x86_64-w64-mingw32-g++-posix

sources=(
  "$root/src/lib/platform/win32/windows_error.cpp"
  "$root/src/lib/platform/win32/native_windows_win32.cpp"
)
"$cxx" -std=c++20 -O1 -Wall -Wextra -I"$root/src" -static \
  "${sources[@]}" "$root/tests/win32/native_windows_test.cpp" -o "$out/native_windows_test.exe" -luser32
# The header-only JSON library from the build machine, and nothing else of its headers.
mkdir -p "$out/include"
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"
"$cxx" -std=c++20 -O1 -Wall -Wextra -Wno-unused-parameter -I"$root/src" -isystem "$out/include" -static \
  "$root/src/framework/core/process_launch_win32.cpp" "$root/src/framework/core/package_store_win32.cpp" \
  "$root/tests/win32/process_launch_test.cpp" -o "$out/process_launch_test.exe" -lshell32

wine=/usr/lib/wine/wine64
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
number=120
while [ -e "/tmp/.X11-unix/X$number" ]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; "${wine%64}server" -k 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
DISPLAY=":$number" timeout 300 "$wine" "$out/native_windows_test.exe"
DISPLAY=":$number" timeout 300 "$wine" "$out/process_launch_test.exe"
