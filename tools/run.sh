#!/usr/bin/env bash
# Builds the client and starts it. While no real service is configured (the service's hosts
# at their .example defaults and no start page set), the client starts on the local stand-in
# service (tools/stand-in-service), which this script starts too and stops again at the end.
# Without a display it starts one (Xvfb with a window manager and a compositor), lets the
# stand-in show a few overlays, and saves a screenshot of the screen after start-up.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

setting() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt; }
stand_in=1
[ -z "$(setting HARROWDECK_START_URL)" ] || stand_in=0
for name in HARROWDECK_WEB_HOST HARROWDECK_WWW_HOST HARROWDECK_SERVICE_HOST; do
  case "$(setting "$name")" in
    *.example) ;;
    *) stand_in=0 ;;
  esac
done

if [ "$stand_in" = 1 ]; then
  target=torvane-harrowdeck-stand-in
  client=build/src/app/stand-in/torvane-harrowdeck
else
  target=torvane-harrowdeck
  client=build/src/app/torvane-harrowdeck
fi
cmake --build build -j "$(nproc)" --target "$target"

pids=()
client_pid=
# The client ends first, while its display is still there (bounded: after 15 s it is killed);
# then the rest, the last started first, so the display goes after its window manager.
cleanup() {
  if [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null; then
    for _ in $(seq 150); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$client_pid" 2>/dev/null || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

stand_in_server=tools/stand-in-service/server.py

# Starts the stand-in service on 127.0.0.1:8000, or uses the one that already runs there.
start_stand_in() {
  local log pid status
  log=$(mktemp)
  python3 "$stand_in_server" --exit-with-parent >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      cat "$log"
      rm -f "$log"
      if [ "$status" = 3 ]; then
        echo "Port 8000 is taken by a stand-in service that was already running; the client uses that one," \
             "and it keeps running after this script ends."
        return 0
      fi
      echo "The stand-in service could not be started on 127.0.0.1:8000." >&2
      return 1
    fi
    if [ "$(python3 "$stand_in_server" --probe 2>/dev/null)" = "$pid" ]; then
      pids+=("$pid")
      cat "$log"
      rm -f "$log"
      return 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  cat "$log"
  rm -f "$log"
  echo "The stand-in service did not answer on 127.0.0.1:8000." >&2
  return 1
}

if [ "$stand_in" = 1 ]; then
  start_stand_in
  echo "No service is configured: the main window shows the local stand-in service" \
       "(http://127.0.0.1:8000/). Configure the service's hosts to use the real one (README)."
fi

if [ -n "${DISPLAY:-}" ]; then
  if [ "$stand_in" = 1 ]; then
    # Not exec: the stand-in is stopped when the client ends.
    "$client" "$@"
    exit
  fi
  exec "$client" "$@"
fi

screenshot=${HARROWDECK_SCREENSHOT:-$PWD/harrowdeck-screenshot.png}
display_number=99
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
export DISPLAY=":$display_number"
# In sessions of their own: Ctrl+C reaches the client, and the display stays until it has ended.
setsid Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done
setsid openbox >/dev/null 2>&1 & pids+=($!)
setsid xcompmgr >/dev/null 2>&1 & pids+=($!)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

if [ "$stand_in" = 1 ]; then
  # The stand-in page that loads next shows sample states in a few overlays.
  python3 "$stand_in_server" --request-demo || true
fi

# Overlays start centred on the screen: lays the shown ones side by side along the bottom.
arrange_overlays() {
  local x=24 id geometry width height
  for title in "TQH VODUVIZ" "TQH Rollenlage" "TQH Navigation"; do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] || continue
    geometry=$(xdotool getwindowgeometry --shell "$id")
    width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
    height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
    xdotool windowmove "$id" "$x" $((1080 - height - 24)) || true
    x=$((x + width + 24))
  done
}

"$client" "$@" & client_pid=$!
sleep "${HARROWDECK_SCREENSHOT_DELAY:-10}"
if [ "$stand_in" = 1 ]; then
  arrange_overlays
  sleep 1
fi
import -window root "$screenshot"
echo "Screenshot of the virtual display $DISPLAY saved to $screenshot"
if [ "${HARROWDECK_KEEP_RUNNING:-0}" = 1 ]; then
  echo "The client keeps running on $DISPLAY; stop it with Ctrl+C."
  wait "$client_pid"
fi
