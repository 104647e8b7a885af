#!/usr/bin/env bash
# The program's answers to its command line: exit code and the first line it
# prints, for each case.  command_line_test.sh PATH-TO-LARIMO
set -uo pipefail
larimo=$1
failures=0
check() {
  local want_code=$1 want_line=$2
  shift 2
  local output code
  output=$("$larimo" "$@" 2>&1)
  code=$?
  local first=${output%%$'\n'*}
  if [[ $code != "$want_code" || $first != "$want_line" ]]; then
    echo "larimo $*: got exit $code and \"$first\", want exit $want_code and \"$want_line\""
    failures=$((failures + 1))
  fi
}
check 0 "v1.4" --version
check 0 "Usage: larimo [flags]" --help
check 0 "Usage: larimo [flags]" -h
check 2 "larimo: unknown flag --verbose" --verbose
check 2 "larimo: unknown flag -x" -x --version
check 2 "larimo: unknown command repl" repl
check 1 "larimo: the agent is not built yet; this build only answers --version and --help"
# Usage errors print the usage after the message.
usage=$("$larimo" --nope 2>&1)
if ! grep -q "^  --version" <<<"$usage"; then
  echo "usage missing after a usage error"
  failures=$((failures + 1))
fi
((failures == 0))
