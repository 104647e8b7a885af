#!/usr/bin/env bash
# The REST front-end through curl and jq: a table of calls, each with its
# exact status and either its exact body or a jq condition on it.
#   rest_table.sh BASE_URL     prints "FAIL ..." per failed row, then "done"
set -u
base=$1
body_file=$(mktemp)
trap 'rm -f "$body_file" "$body_file.big"' EXIT

# row METHOD PATH BODY STATUS WANT [CURL_ARGS...]
# WANT is the exact body (a newline follows it on the wire) or, starting
# with "jq:", a jq condition that must hold.
row() {
  local method=$1 path=$2 body=$3 want_status=$4 want=$5
  shift 5
  local args=(-s -o "$body_file" -w '%{http_code}' -X "$method" --max-time 10 "$@")
  [[ -n "$body" ]] && args+=(--data-binary "$body")
  # Every POST says it sends JSON, a body or not; the server refuses others.
  [[ "$method" == POST && " $* " != *" Content-Type: "* ]] && args+=(-H 'Content-Type: application/json')
  local status
  status=$(curl "${args[@]}" "$base$path")
  if [[ "$status" != "$want_status" ]]; then
    echo "FAIL $method $path: status $status, want $want_status"
    return
  fi
  if [[ "$want" == jq:* ]]; then
    jq -e "${want#jq:}" "$body_file" >/dev/null || echo "FAIL $method $path: $(cat "$body_file") fails ${want#jq:}"
  elif [[ -n "$want" ]] && ! diff -q <(printf '%s\n' "$want") "$body_file" >/dev/null; then
    echo "FAIL $method $path: $(cat "$body_file"), want $want"
  fi
}

row GET /mach '' 200 '[]'
row POST /mach '{"id":"c1","schema":{"B":{},"A":{"require":["B"]}}}' 201 \
  'jq:.id == "c1" and .state_names == ["A","B","Exception"] and .time == [0,0,0]'
row POST /mach '{"id":"c1","schema":{"A":{}}}' 409 '{"error":"machine already exists"}'
row POST /mach/c1 '{"add":["A"],"remove":["B"]}' 400 \
  '{"error":"mutation can be add or remove, not both"}'
row GET '/mach?limit=x' '' 400 'jq:.error | startswith("limit: ")'
row POST /mach/c1 '{"add":["B"]}' 200 '{"kind":"sm_resp_mutation","result":0}'
row POST /mach/c1/wait '{"states":["B"]}' 200 '{"kind":"sm_resp_waiting","mach_id":"c1","states":["B"]}'
row GET '/mach?active=B' '' 200 'jq:map(.id) == ["c1"]'
row GET /mach '' 403 '' -H 'Host: evil.example'
row POST /mach/c1 '{"add":["A"]}' 403 '{"error":"forbidden origin"}' -H 'Origin: http://evil.example'
row POST /dispose/c1 '' 415 '{"error":"content type must be application/json"}' \
  -H 'Content-Type: text/plain'
row POST /mach '{"id":"../c2","schema":{"A":{}}}' 400 'jq:.error | startswith("machine id may not")'
head -c $((1024 * 1024 + 1)) /dev/zero | tr '\0' ' ' >"$body_file.big"
row POST /mach '' 413 '' --data-binary "@$body_file.big" -H 'Content-Type: application/json'
row POST /dispose/c1 '' 200 '{"id":"c1","disposed":true}'
row POST /dispose/c1 '' 404 '{"error":"machine not found"}'
echo done
