#!/usr/bin/env bash
# Whether the client's Windows objects link: every symbol of the client's own code (the
# harrowdeck namespace) that the objects use is defined by them or by the Windows build's
# libraries. The page API scripts (generated sources, the same on every system) are not
# made here, so their symbols are not asked for.
#
# usage: client-symbols.sh <nm> <c++filt> <stamp file> <object ...> -- <library ...>
set -euo pipefail
nm=$1 filt=$2 stamp=$3
shift 3
objects=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do objects+=("$1"); shift; done
shift || true
libraries=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Mangled names: what the objects leave undefined, what objects and libraries define.
"$nm" --undefined-only --format=just-symbols "${objects[@]}" | sort -u >"$work/used"
"$nm" --defined-only --format=just-symbols "${objects[@]}" "${libraries[@]}" | sort -u >"$work/defined"
comm -23 "$work/used" "$work/defined" >"$work/undefined"

# The client's own (by demangled name), less the scripts'.
"$filt" <"$work/undefined" | grep -E '^((vtable|typeinfo|typeinfo name|VTT) for )?harrowdeck::' |
  grep -Ev '^harrowdeck::fw::page_api::k[A-Za-z]+Script$' >"$work/missing" || true
if [ -s "$work/missing" ]; then
  echo "Symbols of the client's code that the Windows build uses but does not define:" >&2
  sed 's/^/  /' "$work/missing" >&2
  exit 1
fi
echo "${#objects[@]} objects: every symbol of the client's code they use is defined" >"$stamp"
