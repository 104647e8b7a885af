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
check 1 "ERROR: REPL: failed to scan directory: $HOME/.local/share/larimo/repl: No such file or directory" repl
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
# A start runs the agent until SIGTERM; a second start hands the dashboard
# to it. The desktop's opener is a stub that records what it opens. The
# template's ports are taken one test at a time, also across build trees.
exec 9>"${TMPDIR:-/tmp}/larimo-template-ports.lock"
flock 9
rm -f .env
export HOME=$scratch/home2
mkdir -p "$scratch/bin"
printf '#!/bin/sh\necho "$@" >> "%s/opened"\n' "$scratch" > "$scratch/bin/xdg-open"
chmod +x "$scratch/bin/xdg-open"
PATH="$scratch/bin:$PATH" "$larimo" --browser > first.out 2> first.err &
first=$!
addr="$HOME/.local/share/larimo/rimo.addr"
for _ in $(seq 300); do [[ -s $addr ]] && break; sleep 0.1; done
if [[ ! -s $addr ]]; then
  echo "larimo: no address file after 30 s"; cat first.out first.err
  failures=$((failures + 1))
fi
if [[ $(head -1 first.out) != "Creating config file: $HOME/.config/larimo.kdl" ]]; then
  echo "larimo: the first run does not start with the config file's creation"; cat first.out first.err
  failures=$((failures + 1))
fi
if [[ $(stat -c %a "$HOME/.config/larimo.kdl") != 600 ]] ||
   [[ $(stat -c %a "$HOME/.local/share/larimo") != 700 ]]; then
  echo "larimo: the config file is not 0600 or the data directory not 0700"
  failures=$((failures + 1))
fi
PATH="$scratch/bin:$PATH" check 0 "Opening in the existing instance..."
started=$(date +%s%N)
kill -TERM "$first"
wait "$first"
code=$?
took=$((($(date +%s%N) - started) / 1000000))
# Machines' last log lines may follow "bye" while the process ends.
if [[ $code != 0 ]] || ! awk '$0 == "exiting..." { e = 1 } e && $0 == "bye" { b = 1 } END { exit !b }' first.out; then
  echo "larimo: SIGTERM gave exit $code after $took ms; its errors, output and last log lines:"
  grep -a "ERROR" first.err; cat first.out; tail -n 30 first.err
  failures=$((failures + 1))
fi
for _ in $(seq 50); do [[ $(wc -l < "$scratch/opened" 2>/dev/null) == 2 ]] && break; sleep 0.1; done
if [[ $(cat "$scratch/opened" 2>/dev/null) != $'http://127.0.0.1:14854\nhttp://127.0.0.1:14854' ]]; then
  echo "larimo: the dashboard was not opened twice:"; cat "$scratch/opened"
  failures=$((failures + 1))
fi
((failures == 0))
