#!/usr/bin/env bash
# Runs the page tests in headless Chromium. Arguments, if any, are test files
# (default: every cases/*.test.js); VELTO_TEST_PATTERN narrows to matching test names.
# Without a loopback-only network it re-runs itself inside one. Non-zero on failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if ip -o addr show scope global 2>/dev/null | grep -q .; then
  exec "$root/scripts/loopback-only" "$here/run.sh" "$@"
fi

cd "$here"
if [ ! -d node_modules/playwright-core ]; then
  echo "browser tests: node_modules missing; run scripts/setup first" >&2
  exit 2
fi
chromium="${VELTO_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "browser tests: $chromium not found; run scripts/setup first" >&2
  exit 2
fi

# The tests of cases/live.test.js run the real agent, the local site stand-in and the
# fake powershell.exe of the linux build (VELTO_BUILD_DIR to use another build folder).
VELTO_BUILD_DIR="${VELTO_BUILD_DIR:-$root/build/linux}"
export VELTO_BUILD_DIR
for program in bin/VeltoPcRepair bin/devsite fakes/powershell.exe; do
  if [ ! -x "$VELTO_BUILD_DIR/$program" ]; then
    echo "browser tests: $VELTO_BUILD_DIR/$program not found; build the linux preset first" >&2
    echo "  (cmake --preset linux && cmake --build --preset linux --target VeltoPcRepair devsite fake_powershell)" >&2
    exit 2
  fi
done

# A private temporary folder per run: the browser profile of every launch lands
# here and goes with it.
TMPDIR="$(mktemp -d "${TMPDIR:-/tmp}/velto-browser.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=(cases/*.test.js)
fi
args=(--test --test-concurrency=1 --test-timeout=120000 --test-reporter=spec)
if [ -n "${VELTO_TEST_PATTERN:-}" ]; then
  args+=(--test-name-pattern="$VELTO_TEST_PATTERN")
fi
node "${args[@]}" "${files[@]}"
