#!/usr/bin/env bash
# Builds the client and starts it. Without a display it starts one (Xvfb with a window
# manager and a compositor) and saves a screenshot of the screen after start-up.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target torvane-harrowdeck
client=build/src/app/torvane-harrowdeck

if [ -n "${DISPLAY:-}" ]; then
  exec "$client" "$@"
fi

screenshot=${HARROWDECK_SCREENSHOT:-$PWD/harrowdeck-screenshot.png}
display_number=99
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
export DISPLAY=":$display_number"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done
openbox >/dev/null 2>&1 & pids+=($!)
xcompmgr >/dev/null 2>&1 & pids+=($!)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

"$client" "$@" & client_pid=$!
pids+=("$client_pid")
sleep "${HARROWDECK_SCREENSHOT_DELAY:-10}"
import -window root "$screenshot"
echo "Screenshot of the virtual display $DISPLAY saved to $screenshot"
if [ "${HARROWDECK_KEEP_RUNNING:-0}" = 1 ]; then
  echo "The client keeps running on $DISPLAY; stop it with Ctrl+C."
  wait "$client_pid"
fi
