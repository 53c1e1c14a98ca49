#!/usr/bin/env bash
# scripts/check-layers passes on the tree as it is, and fails, naming the file and
# the rule, once a file includes what its layer may not: a copy of the agent's
# folders gets an upward include planted in base/ (base may include only base), a
# sideways one in server/ (the server knows nothing of the App), then includes that
# go downward but around the host contracts (a stage or the remote layer reaching
# past its host header into core, the App's header outside core and api, the job
# format's own library reaching above base). What a contract header includes stays
# allowed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$root/scripts/check-layers" "$root" >/dev/null

copy() {
  rm -rf "$work/tree" && mkdir -p "$work/tree/tests" && cp -r "$root/agent" "$work/tree/agent" &&
    cp -r "$root/tests/unit" "$work/tree/tests/unit"
}

plant() {  # plant FILE HEADER MESSAGE: adds the include, expects a refusal with MESSAGE
  plant_in agent "$@"
}

plant_in() {  # plant_in FOLDER FILE HEADER MESSAGE, FILE under FOLDER of the copied tree
  copy
  printf '#include "%s"\n' "$3" >>"$work/tree/$1/$2"
  if "$root/scripts/check-layers" "$work/tree" 2>"$work/err"; then
    echo "FAIL: an include of $3 in $1/$2 passed the check" >&2; exit 1
  fi
  grep -qF "$1/$2:" "$work/err" && grep -qF "$4" "$work/err" ||
    { echo "FAIL: unexpected message for $3 in $1/$2:" >&2; cat "$work/err" >&2; exit 1; }
}

allow() {  # allow FILE HEADER: adds the include, expects the check to pass
  copy
  printf '#include "%s"\n' "$2" >>"$work/tree/agent/$1"
  "$root/scripts/check-layers" "$work/tree" >/dev/null 2>"$work/err" ||
    { echo "FAIL: an include of $2 in agent/$1 was refused:" >&2; cat "$work/err" >&2; exit 1; }
}

plant base/utf8.cpp core/app.h "may not include core/"
plant base/json_writer.h platform/paths.h "may not include platform/"
plant server/origin_policy.cpp core/records.h "may not include core/"
plant core/scoring.cpp stages/cpu_result.h "may not include stages/"

plant stages/stage_power.cpp core/app.h "only core, api and main.cpp may include core/app.h"
plant stages/cpu_result.h core/app.h "only core, api and main.cpp may include core/app.h"
plant remote/upload.cpp core/app.h "only core, api and main.cpp may include core/app.h"
plant stages/stage_network.cpp core/catalogue.h "may include from core only core/stage_host.h"
plant remote/upload.cpp core/report.h "may include from core only core/remote_host.h"
plant remote/agent_job.cpp platform/http_client.h "library of its own on base alone"
plant remote/agent_job.h core/records.h "library of its own on base alone"

# A unit test reaches no higher than its layer either.
plant_in tests/unit core/scoring_test.cpp stages/stage_table.h "tests of core may not include stages/"
plant_in tests/unit server/request_target_test.cpp core/app.h "tests of server may not include core/"

allow stages/stage_power.cpp core/records.h
allow stages/stage_power.cpp core/settings.h
allow remote/upload.cpp core/repair_consent.h
allow api/routes.cpp core/app.h
echo "check-layers refuses every planted include, in the agent and its tests, and allows what the contracts include"
