"""qdev menu-pages --reports over a fixture this test writes: from the Game page to Report a
problem, the text page, the login page over the scripted device flow (its code, its address
opened and the code copied), a send, the last report's answers, the zip's page, the log-out; the
Help improve page's answer. The fixture's token never shows in what the command prints; a
fixture that isn't JSON, and the report page without one, are refused.
"""
import json
import os
import sys
import tempfile

import menu_pages_common as common


qdev = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="menu-pages-reports-")


def run(*args):
    return common.run(qdev, *args, timeout=120)
TOKEN = "gho_fixture-token-never-shown"
ADDRESS = "https://github.com/login/device"


fixture = common.write(tmp, "reports.json", json.dumps({
    "login": [{"step": "asking"},
              {"step": "code", "code": "WDJB-MJHT", "address": ADDRESS, "delay_ms": 50},
              {"step": "granted", "user": "ada", "token": TOKEN, "delay_ms": 50}],
    "sent": {"number": 12, "address": "https://github.com/quarrend/quarrend/issues/12", "note": "", "delay_ms": 50},
    "issue": {"ok": True, "title": "It froze at the bridge", "state": "closed",
              "answers": [{"author": "dev", "text": "Thanks!\nWhich stage?"}], "log_comments": 2, "delay_ms": 50},
    "zip": os.path.join(tmp, "quarrend-report-1.zip"),
}))
settings = common.write(tmp, "settings.ini", "volume = 80\n")
common.write(tmp, "github-login.txt", "ada\n" + TOKEN + "\n")

# Game > Report a problem; write it; the login page; its own "Open the page here"; send; the
# answers; back; save the zip; back; log out.
script = common.write(tmp, "script.txt", "\n".join([
    "key Up", "key Up", "key Return",              # 3: Game
    "key Up", "key Up", "key Up", "key Up", "key Up", "key Return",  # 9: Report a problem, five rows up
    "key Return", "text It froze", "key Return",   # 12: written
    "key Down", "key Down", "key Return",          # 15: Log in to GitHub, done by the step's end
    "key Return",                                  # 16: Send to GitHub
    "key Down", "key Down", "key Return",          # 19: Last report
    "key Escape",                                  # 20
    "key Up", "key Return",                        # 22: Save as a zip
    "key Escape",                                  # 23
    "key Down", "key Down", "key Return",          # 26: Log out of GitHub
]))
r = run("--settings", settings, "--reports", fixture, "--script", script)
assert r.returncode == 0, r.stderr
out = common.steps(r.stdout)


def block(n):
    return "\n".join(out[n])


assert '"Report a problem"' in out[9][0], block(9)
assert "  Send to GitHub: log in first" in out[9], block(9)
assert '"What happened"' in out[10][0] and "  typed: " in out[10], block(10)
assert "  What happened: It froze" in out[12], block(12)
# The login ran whole before the step's report: back on the report page, logged in.
assert "called: code host: log in" in out[15], block(15)
assert "called: quarrend: logged in to GitHub as ada" in out[15], block(15)
assert "  Send to GitHub: as @ada" in out[15], block(15)
assert 'called: code host: send "It froze" with the login\'s token' in out[16], block(16)
assert "called: quarrend: report: sent as issue #12" in out[16], block(16)
assert "  Last report: Issue #12" in out[16] and "  What happened: (not written)" in out[16], block(16)
assert '"Report #12"' in out[19][0], block(19)
assert "called: code host: read issue #12 with the login's token" in out[19], block(19)
for row in ["  State: Closed", "  : It froze at the bridge", "  @dev: Thanks! Which stage?",
            "  The game's logs: 2 comments", "  Refresh", "  Back"]:
    assert row in out[19], (row, block(19))
assert '"Report a problem"' in out[20][0], block(20)
assert '"Report saved"' in out[22][0] and "  File: quarrend-report-1.zip" in out[22], block(22)
assert "  Log in to GitHub" in out[26] and "called: code host: forget the login" in out[26], block(26)
assert not os.path.exists(os.path.join(tmp, "github-login.txt"))
assert TOKEN not in r.stdout and TOKEN not in r.stderr

# The login page left open mid-flow: its rows, the QR's address, "Open the page here".
slow = common.write(tmp, "slow.json", json.dumps({"login": [
    {"step": "asking"}, {"step": "code", "code": "WDJB-MJHT", "address": ADDRESS},
    {"step": "ran out", "delay_ms": 50}]}))
script = common.write(tmp, "login.txt", "key Down\nkey Down\nkey Return\nkey Down\nkey Down\nkey Return\n")
r = run("--page", "report", "--reports", slow, "--script", script)
assert r.returncode == 0, r.stderr
out = common.steps(r.stdout)
assert '"Log in to GitHub"' in out[3][0], block(3)
for row in ["  Go to: " + ADDRESS, "  Type the code: WDJB-MJHT", "  Open the page here",
            "  : The code ran out: open this page again."]:
    assert row in out[3], (row, block(3))
assert "called: clipboard: WDJB-MJHT" in out[6] and "called: open " + ADDRESS in out[6], block(6)

# The question's two answers.
script = common.write(tmp, "answer.txt", "key Down\nkey Return\n")
r = run("--settings", settings, "--page", "help-improve", "--script", script)
assert r.returncode == 0, r.stderr
out = common.steps(r.stdout)
assert '"Help improve the game?"' in out[0][0] and "  Yes, send them" in out[0], block(0)
assert "settings: send_reports: -1 -> 0" in out[2], block(2)
assert "called: settings: reports: no" in out[2], block(2)

# Refusals.
bad = common.write(tmp, "bad.json", "{not json")
r = run("--reports", bad)
assert r.returncode == 1 and "is not a JSON object" in r.stderr, r.stderr
r = run("--page", "report")
assert r.returncode == 2 and "needs --reports" in r.stderr, r.stderr
print("ok")
