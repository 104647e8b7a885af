#!/usr/bin/env bash
# Runs weft's DOM diff stream through jsdom (diff_check.js), once by weft's
# browser rule and once by the live-page client's.
#   run_diff_check.sh <path of weft_diff_stream> [generator arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: node is not installed, so weft's DOM diff check against jsdom did not run"
  exit 0
fi
if [[ ! -d "$here/node_modules/jsdom" ]]; then
  echo "jsdom is missing: run scripts/deps (npm ci --prefix weft/pkg/app/tests/js)" >&2
  exit 1
fi
generator=$1
shift
# The same stream under both browser rules (see diff_check.js).
stream=$(mktemp)
trap 'rm -f "$stream"' EXIT
"$generator" "$@" >"$stream"
node "$here/diff_check.js" --rule=weft <"$stream"
node "$here/diff_check.js" --rule=quoma <"$stream"
