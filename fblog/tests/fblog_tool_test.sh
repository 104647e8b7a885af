#!/usr/bin/env bash
# The fblog program on standard input.  fblog_tool_test.sh PATH-TO-FBLOG
set -uo pipefail
fblog=$1
failures=0
grey=$'\e[38;2;150;150;150m'
reset=$'\e[0m'
check() {
  local want=$1 input=$2
  shift 2
  local got
  got=$(printf '%s' "$input" | NO_COLOR=1 "$fblog" "$@")
  if [[ "$got" != "$want" ]]; then
    printf 'fblog %s:\n got: %q\nwant: %q\n' "$*" "$got" "$want"
    failures=$((failures + 1))
  fi
}
line='{"time":"2025-06-01T10:20:30Z","level":"info","msg":"hi","k":"v","o":{"a":1}}'
check "2025-06-01T10:20:30  INFO: hi" "$line"
check "2025-06-01T10:20:30  INFO: hi
${grey}                        k${reset}: v
${grey}                    o > a${reset}: 1" "$line" -d -x msg -x time -x level
check "2025-06-01T10:20:30  INFO: hi
${grey}                    o > a${reset}: 1" "$line" -a o
check "2025-06-01T10:20:30  INFO: svc hi" "$line" -p svc
# Other lines pass through.
check "plain text
2025-06-01T10:20:30  INFO: hi" "plain text
$line"
# Their control characters show as escapes, as those of JSON texts do.
check 'plain \u001b]0;title\u0007 text
2025-06-01T10:20:30  INFO: \u001b[2Jhi' $'plain \e]0;title\a text\n{"time":"2025-06-01T10:20:30Z","level":"info","msg":"\\u001b[2Jhi"}'
if ! "$fblog" --help | grep -q -- "--dump-all"; then
  echo "fblog --help does not list --dump-all"
  failures=$((failures + 1))
fi
((failures == 0))
