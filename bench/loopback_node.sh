#!/usr/bin/env bash
# Runs one of the Node benchmarks that drive the real agent (bench/page_cpu.js,
# bench/run_noise.js) inside a network namespace with only loopback up, with the
# browser tests' node_modules and a private temporary folder:
#   bench/loopback_node.sh <script.js> [arguments for it]
# Needs the linux build (VELTO_BUILD_DIR, default build/linux).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
if ip -o addr show scope global 2>/dev/null | grep -q .; then
  exec "$root/scripts/loopback-only" "$here/loopback_node.sh" "$@"
fi
script="${1:?usage: bench/loopback_node.sh <script.js> [arguments]}"
shift
export VELTO_BUILD_DIR="${VELTO_BUILD_DIR:-$root/build/linux}"
if [ ! -d "$root/tests/browser/node_modules/playwright-core" ]; then
  echo "$(basename "$script"): tests/browser/node_modules missing; run scripts/setup first" >&2
  exit 2
fi
TMPDIR="$(mktemp -d "${TMPDIR:-/tmp}/velto-bench.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
node "$here/$(basename "$script")" "$@"
