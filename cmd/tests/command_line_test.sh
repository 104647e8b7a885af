#!/usr/bin/env bash
# The program's answers to its command line: exit code and the first line it
# prints, for each case.  command_line_test.sh PATH-TO-LARIMO
set -uo pipefail
larimo=$1
failures=0
# A private home and working directory, so no user file is read.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
export HOME=$scratch/home XDG_CONFIG_HOME= XDG_DATA_HOME=
unset RIMO_DEV VANTIC_NO_DOTENV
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
check 0 "Larimo: a desktop agent for AI-driven browser work." --help
check 0 "Larimo: a desktop agent for AI-driven browser work." -h
check 0 "Print the agent's log" log --help
check 1 "ERROR: unknown flag: --verbose" --verbose
check 1 "ERROR: unknown shorthand flag: 'x' in -x" -x --version
check 1 "ERROR: unknown command \"nope\" for \"larimo\"" nope
check 1 "ERROR: repl: the console is not available in this build yet" repl
check 1 "ERROR: starting needs the agent, which this build does not have yet"
check 1 "ERROR: only one of --lvl-debug, --lvl-info, --lvl-warn and --lvl-error" log --lvl-info --lvl-warn
check 1 "ERROR: open $HOME/.local/share/larimo/logs/rimo.jsonl: No such file or directory" log

# The log of a production run, printed.
mkdir -p "$HOME/.local/share/larimo/logs"
printf '%s\n' '{"time":"2025-06-01T10:20:30Z","level":"INFO","msg":"hello"}' \
  > "$HOME/.local/share/larimo/logs/rimo.jsonl"
check 0 "2025-06-01T10:20:30  INFO: hello" log
printf '%s\n' 'not json' >> "$HOME/.local/share/larimo/logs/rimo.jsonl"
check 1 "2025-06-01T10:20:30  INFO: hello" log
if [[ $("$larimo" log 2>&1 >/dev/null) != "ERROR: invalid json" ]]; then
  echo "larimo log: a bad line does not end with \"ERROR: invalid json\""
  failures=$((failures + 1))
fi

# A development run reads .env from the working directory, unless told not to.
printf 'BROKEN LINE\n' > .env
check 0 "v1.4" --version
RIMO_DEV=1 check 1 "ERROR: .env: dotenv syntax error: line 1: expected = after BROKEN" --version
RIMO_DEV=1 VANTIC_NO_DOTENV=1 check 0 "v1.4" --version
((failures == 0))
