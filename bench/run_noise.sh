#!/usr/bin/env bash
# How far figures and scores move between runs with nothing changed in between
# (bench/run_noise.js), inside a network namespace with only loopback up. Arguments
# go to run_noise.js (--runs N, --size MB, --only scan|benchmark). Needs the linux
# build and the browser tests' node_modules.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
if ip -o addr show scope global 2>/dev/null | grep -q .; then
  exec "$root/scripts/loopback-only" "$here/run_noise.sh" "$@"
fi
export VELTO_BUILD_DIR="${VELTO_BUILD_DIR:-$root/build/linux}"
if [ ! -d "$root/tests/browser/node_modules/playwright-core" ]; then
  echo "run_noise: tests/browser/node_modules missing; run scripts/setup first" >&2
  exit 2
fi
TMPDIR="$(mktemp -d "${TMPDIR:-/tmp}/velto-run-noise.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
node "$here/run_noise.js" "$@"
