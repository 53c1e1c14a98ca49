#!/usr/bin/env bash
# scripts/check-layers passes on the tree as it is, and fails, naming the file and
# the layer, once a lower folder includes a higher one: a copy of the agent's
# folders gets an upward include planted in base/ (base may include only base),
# then a sideways one in server/ (the server knows nothing of the App).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$root/scripts/check-layers" "$root" >/dev/null

plant() {  # plant FILE HEADER: copies the tree, adds the include, expects a refusal
  rm -rf "$work/tree" && mkdir -p "$work/tree" && cp -r "$root/agent" "$work/tree/agent"
  printf '#include "%s"\n' "$2" >>"$work/tree/agent/$1"
  if "$root/scripts/check-layers" "$work/tree" 2>"$work/err"; then
    echo "FAIL: an include of $2 in agent/$1 passed the check" >&2; exit 1
  fi
  grep -q "agent/$1:.*may not include ${2%%/*}/" "$work/err" || { echo "FAIL: unexpected message:" >&2; cat "$work/err" >&2; exit 1; }
}
plant base/utf8.cpp core/app.h
plant base/json_writer.h platform/paths.h
plant server/origin_policy.cpp core/records.h
plant core/scoring.cpp stages/cpu_result.h
echo "check-layers refuses every planted include"
