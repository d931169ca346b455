#!/usr/bin/env bash
# Report a problem > Send to GitHub in quarrend on the test card under Xvfb, a build that names the
# code host (the fake code host on loopback, through the environment) and a report key: the login
# kept in the data folder is read at the start, the typed text goes up as an issue under it with
# the logs as comments, "Last report" reads the issue back, and the token reaches neither the
# console nor the log file.
# usage: report_send_window_test.sh QUARREND BUILD_DIR
set -euo pipefail
quarrend=$1 build=$2
source "$(dirname "$0")/window_test_common.sh"
hpid=""
trap '[ -n "$hpid" ] && { kill "$hpid" 2>/dev/null; wait "$hpid" 2>/dev/null || true; }; cleanup' EXIT

forge_card_set "$build"
home="$dir/home"
data="$home/quarrend-recomp/Quarrend"
mkdir -p "$data"
token=gho_window_token_never_shown
printf 'kit\n%s\n' "$token" >"$data/github-login.txt"
chmod 600 "$data/github-login.txt"

cat >"$dir/script.json" <<'JSON'
{"/repos/o/r/issues": {"status": 201, "json": {"number": 7, "html_url": "https://127.0.0.1/o/r/issues/7"}},
 "/repos/o/r/issues/7/comments": {"status": 201},
 "/repos/o/r/issues/7": {"json": {"title": "It froze", "state": "open"}},
 "/repos/o/r/issues/7/comments?per_page=100": {"json": [{"user": {"login": "dev"}, "body": "Thanks, looking."}]}}
JSON
"$py" "$here/../update/tests/fake_code_host.py" --cert "$dir/ca" --script "$dir/script.json" \
  --record "$dir/record.jsonl" >"$dir/host.out" 2>&1 &
hpid=$!
for _ in $(seq 600); do grep -q '^listening ' "$dir/host.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening //p' "$dir/host.out")
[ -n "$port" ] || { cat "$dir/host.out"; echo "FAILED: the fake code host didn't start"; exit 1; }
base="https://127.0.0.1:$port"

out="$dir/send.out"
# Up from Resume wraps to Quit, and once more is Game; Report a problem is the fifth row from the
# Game page's end, What happened the first on its page.
QUARREND_MENU_KEYS="esc,up,up,enter,up,up,up,up,up,enter,enter" XDG_DATA_HOME="$home" \
  QUARREND_GITHUB_API="$base" QUARREND_GITHUB_WEB="$base" QUARREND_GITHUB_CLIENT_ID=Iv1.0123456789abcdef \
  QUARREND_REPORT_REPO=o/r QUARREND_TEST_CA="$dir/ca/cert.pem" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  QUARREND_TEST_REPORT_KEY=8f3a000000000000000000000000000000000000000000000000000000000001 \
  "$quarrend" "$set_path" >"$out" 2>&1 &
pid=$!
expect '^quarrend: menu: Enter on "What happened"'
wid=$(xdotool search --sync --name "^Quarrend: Mirrowen" | head -n1)
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid" 2>/dev/null || true
sleep 0.3
xdotool type --delay 20 "It froze on the card"
key Return
# Send to GitHub is the third row once something is written.
sleep 0.3
key Down Down Return
expect '^quarrend: menu: Enter on "Send to GitHub"'
expect '^quarrend: report: sent as issue #7$'
# Sent, the text is gone and Send is a note that the cursor passes over; the page opened again
# from the Game page has Last report four rows down.
key Escape Return
for _ in $(seq 1200); do
  [ "$(grep -c '^quarrend: menu: Enter on "Report a problem"' "$out")" -ge 2 ] && break
  sleep 0.05
done
[ "$(grep -c '^quarrend: menu: Enter on "Report a problem"' "$out")" -ge 2 ] || fail "Report a problem wasn't opened again"
key Down Down Down Return
expect '^quarrend: menu: Enter on "Last report"'
for _ in $(seq 200); do grep -q 'per_page=100' "$dir/record.jsonl" 2>/dev/null && break; sleep 0.05; done
end_by_sigterm

"$py" - "$dir/record.jsonl" "$token" <<'PY' || fail "the code host's requests: see above"
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1])]
for r in reqs:
    print(r["method"], r["path"], r["authorization"][:7])
    assert r["authorization"] == "Bearer " + sys.argv[2], r["authorization"]
issue = json.loads(reqs[0]["body"])
assert (reqs[0]["method"], reqs[0]["path"]) == ("POST", "/repos/o/r/issues"), reqs[0]
assert issue["title"].startswith("It froze on the card (0.2.1, "), issue["title"]
assert "It froze on the card" in issue["body"], issue["body"]
comments = [r for r in reqs if r["path"] == "/repos/o/r/issues/7/comments"]
assert comments and all(json.loads(c["body"])["body"].startswith("**") for c in comments), comments
assert [r["path"] for r in reqs[-2:]] == ["/repos/o/r/issues/7", "/repos/o/r/issues/7/comments?per_page=100"], reqs
PY
for f in "$out" "$data"/quarrend*.log; do
  [ -f "$f" ] || continue
  if grep -q "$token" "$f"; then fail "the token is in $f"; fi
done
echo "passed"
