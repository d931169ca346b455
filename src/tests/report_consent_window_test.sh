#!/usr/bin/env bash
# The question about reports in quarrend on the test card under Xvfb, a build that can upload them
# (the fake code host on loopback as the upload address, and a report key): never answered, the
# menu asks "Help improve the game?" after the first picture and nothing goes up; "Yes, send them"
# writes send_reports = 2, and the next start sends what waits in the outbox.
# usage: report_consent_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"
hpid=""
trap '[ -n "$hpid" ] && { kill "$hpid" 2>/dev/null; wait "$hpid" 2>/dev/null || true; }; cleanup' EXIT

forge_card_set "$build"
echo '{"/v1/stats?version=0.2.1": {"status": 200}}' >"$dir/script.json"
"$py" "$here/../update/tests/fake_code_host.py" --cert "$dir/ca" --script "$dir/script.json" \
  --record "$dir/record.jsonl" >"$dir/host.out" 2>&1 &
hpid=$!
for _ in $(seq 600); do grep -q '^listening ' "$dir/host.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening //p' "$dir/host.out")
[ -n "$port" ] || { cat "$dir/host.out"; echo "FAILED: the fake code host didn't start"; exit 1; }
export QUARREND_UPLOAD_URL="https://127.0.0.1:$port/v1" QUARREND_TEST_CA="$dir/ca/cert.pem"
export QUARREND_TEST_REPORT_KEY=8f3a000000000000000000000000000000000000000000000000000000000001
unset QUARREND_TEST_REPORTS

mkdir -p "$dir/home/quarrend-recomp/Quarrend/saves/outbox"
printf '{"frames":2}' >"$dir/home/quarrend-recomp/Quarrend/saves/outbox/stats-20270101-000000.json"
start_on_card asked ''
expect '^quarrend: menu opened'
key Return
expect '^settings: reports: yes (sent by the game)$'
expect '^quarrend: menu closed'
expect_settings send_reports=2
end_by_sigterm
[ ! -s "$dir/record.jsonl" ] || fail "sent before the yes: $(cat "$dir/record.jsonl")"

start_on_card yes "$(cat "$ini")\n"
expect "^reports: sent 1 games' numbers, 0 games' inputs and 0 problem bundles to the project$"
# Answered, the question isn't asked again: the menu stays closed past the first passes.
sleep 0.5
if grep -q '^quarrend: menu opened' "$out"; then fail "asked again"; fi
end_by_sigterm
"$py" - "$dir/record.jsonl" <<'PY' || fail "the code host's requests: see above"
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1])]
print([(r["method"], r["path"], r["body"]) for r in reqs])
assert [(r["method"], r["path"], r["body"]) for r in reqs] == [("POST", "/v1/stats?version=0.2.1", '{"frames":2}')]
PY
[ ! -e "$data/saves/outbox/stats-20270101-000000.json" ] || fail "the sent file is still in the outbox"
echo "passed"
