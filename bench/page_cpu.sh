#!/usr/bin/env bash
# The page's processor cost during whole runs (bench/page_cpu.js), inside a network
# namespace with only loopback up. Arguments go to page_cpu.js (--rounds N,
# --only scan|benchmark). Needs the linux build and the browser tests' node_modules.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
if ip -o addr show scope global 2>/dev/null | grep -q .; then
  exec "$root/scripts/loopback-only" "$here/page_cpu.sh" "$@"
fi
export VELTO_BUILD_DIR="${VELTO_BUILD_DIR:-$root/build/linux}"
if [ ! -d "$root/tests/browser/node_modules/playwright-core" ]; then
  echo "page_cpu: tests/browser/node_modules missing; run scripts/setup first" >&2
  exit 2
fi
TMPDIR="$(mktemp -d "${TMPDIR:-/tmp}/velto-page-cpu.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
node "$here/page_cpu.js" "$@"
