#!/usr/bin/env bash
# Runs one end-to-end test class (python3 -m unittest <module.Class>) apart from everything
# else on the machine: in a network namespace of its own with only a loopback, so the fixed
# ports 8000/8001, the debugging ports and any abstract socket are its own, and with a home
# and runtime directory of its own. HARROWDECK_E2E_ISOLATION=lock (set where namespaces cannot
# be made) runs it under a machine-wide lock instead, one class after another.
set -euo pipefail
private=$(mktemp -d "${TMPDIR:-/tmp}/harrowdeck-e2e.XXXXXX")
trap 'rm -rf "$private"' EXIT
mkdir -m 0700 "$private/home" "$private/run"
export HOME="$private/home" XDG_RUNTIME_DIR="$private/run"
test_command=("${HARROWDECK_E2E_PYTHON:-/usr/bin/python3}" -m unittest -v "$@")
if [ "${HARROWDECK_E2E_ISOLATION:-namespace}" = namespace ]; then
  unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "${test_command[@]}"
else
  flock /tmp/harrowdeck-e2e.lock "${test_command[@]}"
fi
