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
"$cxx" -std=c++20 -O1 -Wall -Wextra -I"$root/src" -static \
  "$root/src/framework/win32/hotkeys_win32.cpp" "$root/tests/win32/hotkeys_test.cpp" -o "$out/hotkeys_test.exe" \
  -luser32
"$cxx" -std=c++20 -O1 -Wall -Wextra -I"$root/src" -static \
  "$root/src/framework/win32/process_identity_win32.cpp" "$root/tests/win32/process_identity_test.cpp" \
  -o "$out/process_identity_test.exe" -ladvapi32

audio_sources=(
  "$root/src/audio_session/branding.cpp"
  "$root/src/audio_session/session_round.cpp"
  "$root/src/audio_session/win32/windows_system.cpp"
)
"$cxx" -std=c++20 -O1 -Wall -Wextra -I"$root/src" -static \
  "${audio_sources[@]}" "$root/tests/win32/audio_session_windows_test.cpp" -o "$out/audio_session_windows_test.exe" -lole32
input_sources=(
  "$root/src/lib/platform/win32/windows_error.cpp"
  "$root/src/lib/overlays/json_writer.cpp"
  "$root/src/lib/overlays/text.cpp"
  "$root/src/input_service/device_names.cpp"
  "$root/src/input_service/input_loop.cpp"
  "$root/src/input_service/radio_input_event.cpp"
  "$root/src/input_service/win32/direct_input.cpp"
)
"$cxx" -std=c++20 -O1 -Wall -Wextra -I"$root/src" -I"$root" -static \
  "${input_sources[@]}" "$root/tests/win32/input_service_test.cpp" -o "$out/input_service_test.exe" \
  -ldinput8 -ldxguid -loleaut32 -lole32 -luuid -luser32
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
# A private sound server with a null sink gives Wine playback endpoints, when it is installed.
pulse=""
pulse_dir=$(mktemp -d)
trap 'kill $xvfb $pulse 2>/dev/null || true; "${wine%64}server" -k 2>/dev/null || true; rm -rf "$pulse_dir"' EXIT
if command -v pulseaudio >/dev/null; then
  HOME=$pulse_dir PULSE_RUNTIME_PATH=$pulse_dir XDG_RUNTIME_DIR=$pulse_dir pulseaudio --system=false -n \
    --exit-idle-time=-1 --daemonize=no -L module-null-sink -L module-native-protocol-unix >/dev/null 2>&1 &
  pulse=$!
  for _ in $(seq 50); do [ -e "$pulse_dir/native" ] && break; sleep 0.1; done
  export PULSE_SERVER="unix:$pulse_dir/native"
fi
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
DISPLAY=":$number" timeout 300 "$wine" "$out/native_windows_test.exe"
DISPLAY=":$number" timeout 300 "$wine" "$out/audio_session_windows_test.exe" 2> >(grep -v '^ALSA lib' >&2)
DISPLAY=":$number" timeout 300 "$wine" "$out/input_service_test.exe"
DISPLAY=":$number" timeout 300 "$wine" "$out/hotkeys_test.exe"
DISPLAY=":$number" timeout 300 "$wine" "$out/process_identity_test.exe"
DISPLAY=":$number" timeout 300 "$wine" "$out/process_launch_test.exe"
