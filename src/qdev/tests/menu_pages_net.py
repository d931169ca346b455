"""qdev menu-pages --net over fixtures this test writes: the top page's Network play, Join a game
paging through 120 lobby games with a game heard nearby listed once and another version's info row,
hostile names and flags printed as the page draws them, the Network game page's shapes, the host
pages' clamps and offers, the Arcade link page's two lists, a silent lobby given up at 3 s of the
script's clock and the refresh's list request 10 s later, the lobby down, a code typed by keys
(a, b, c, 1, O, 0 enter ABC) joining by its code, "Leave the game?", and the fixtures refused.
"""
import json
import sys
import tempfile

import menu_pages_common as common

qdev = sys.argv[1]
tmp = tempfile.mkdtemp(prefix="menu-net-")


def rows(block):
    return [l[2:] for l in block if l.startswith("  ")]


def called(block):
    return [l[len("called: "):] for l in block if l.startswith("called: ")]


def header(block):
    return block[0]


def walk(fixture, keys, *args):
    path = common.write(tmp, "net.json", json.dumps(fixture))
    script = common.write(tmp, "script.txt", "\n".join(keys) + "\n")
    r = common.run(qdev, "--net", path, "--script", script, *args)
    assert r.returncode == 0, (r.returncode, r.stderr, r.stdout[-3000:])
    return common.steps(r.stdout)


def game(i, **more):
    g = {"name": "G%d" % i, "code": "K7Q%03d" % i, "taken": 1, "seats": 2, "watchers": 0}
    g.update(more)
    return g


# Join a game over 120 lobby games, two heard nearby (one of them also listed by the lobby, one of
# another version), a hostile name and flag, a German game.
lobby_games = [game(i) for i in range(120)]
lobby_games[0] = game(0, name='<b>A&B"</b>', country="../x")
lobby_games[1] = game(1, name="ERIN", country="DE", watchers=4, ms=42)
lobby_games[2] = game(2, name="CARL", session="00000000000000a1")
fixture = {
    "player": "ALICE", "step_ms": 1000,
    "nearby": [[0, [{"id": "00000000000000a1", "name": "CARL", "seats": 4, "taken": 4, "spectators": 3},
                    {"id": "00000000000000b2", "version": "00000000000000ff", "name": "DORA", "seats": 2,
                     "taken": 1}]]],
    "lobby": {"games": lobby_games, "others": 1, "answer_ms": 400},
}
s = walk(fixture, ["key Down", "key Return",   # 2: Network play
                   "key Return",               # 3: Join a game
                   "key Up", "key Up", "key Up", "key Up", "key Up", "key Return",  # 9: More games
                   "key Up", "key Up", "key Up", "key Up", "key Up", "key Up", "key Return",  # 16: More games
                   ])
assert called(s[0]) == ["net clock 1000 ms"], s[0]
assert rows(s[0])[1] == "Network play", s[0]
assert "finder: open 47326" in called(s[2]), s[2]
page = rows(s[3])
assert header(s[3]).startswith('step 3 (key Return): open "Join a game"'), s[3]
assert page[0] == "CARL  (4/4, nearby) [3 watching]", page
assert page[1] == "DORA  (1/2, nearby): ", page  # an info row with an empty value
assert page[2] == '<b>A&B"</b>  (1/2, internet)', page        # the text as it is, no flag for ../x
assert page[3] == "ERIN  (1/2, internet) [flag de] [4 watching]", page
assert not any(r.startswith("CARL  (1/2, internet)") for r in page), "CARL is listed once, as nearby"
tail = page[page.index("1 game on another version"):]
assert tail == ["1 game on another version", "More games (51-100 of 120)", "Join by code", "Watch by code",
                "Refresh", "Back"], tail
assert len(page) == 2 + 49 + 6, len(page)
assert called(s[3]) == ["net clock 4400 ms", "lobby: connect 1234abcd5678ef00 ALICE",
                        'lobby: send {"t":"list","from":0}', "lobby: wait_for games 3000"], s[3]

assert 'send {"t":"list","from":50}' in " ".join(called(s[9])), s[9]
page = rows(s[9])
assert page[2] == "G50  (1/2, internet)", page
assert page[page.index("1 game on another version") + 1:] == [
    "More games (101-120 of 120)", "Earlier games", "Join by code", "Watch by code", "Refresh", "Back"], page
page = rows(s[16])
assert page[page.index("1 game on another version") + 1:] == [
    "Earlier games", "Join by code", "Watch by code", "Refresh", "Back"], page
assert len([r for r in page if r.startswith("G")]) == 20, page

# A silent lobby: the opening gives up at 3 s of the clock; the refresh never waits, asks again
# 10 s after the timer started and waits for nothing.
s = walk({"lobby": {"silent": True}, "step_ms": 1000},
         ["key Down", "key Return", "key Return"] + ["wait"] * 12)
assert called(s[3]) == ["net clock 7000 ms", "lobby: connect 1234abcd5678ef00 PLAYER",
                        'lobby: send {"t":"list","from":0}', "lobby: wait_for games 3000"], s[3]
assert rows(s[3])[0] == "No games found yet", s[3]
later = [c for n in range(4, 16) for c in called(s[n]) if not c.startswith("net clock")]
assert later == ['lobby: send {"t":"list","from":0}'] + ["lobby: wait_for games 0"] * 2, later
assert "wait_for games 3000" not in " ".join(later)

# The lobby down and the finder's port taken: one log line, the reason as a row.
s = walk({"lobby": {"problem": "can't connect: Connection refused"},
          "finder_error": "bind to port 47326: Address already in use"},
         ["key Down", "key Return", "key Return"])
assert "quarrend: can't look for games: bind to port 47326: Address already in use" in called(s[2]), s[2]
assert rows(s[3])[:2] == ["No games found yet", "No internet lobby: can't connect: Connection refused"], s[3]

# Join by code: the keys a, b, c, 1, O, 0 enter ABC; five characters don't submit; the sixth does.
keys = ["key Down", "key Return", "key Return"] + ["key Up"] * 4 + ["key Return"]  # 8: Join by code
keys += ["key a", "key b", "key c", "key 1", "key O", "key 0"]                   # 14: ABC
keys += ["key 2", "key 3", "key Return", "key 4", "key Return"]                  # 19: joined
s = walk({"lobby": {"silent": True}}, keys)
assert 'open "Join by code"' in header(s[8]), s[8]
assert "  code: ABC" in s[14], s[14]
assert "  code: ABC23" in s[17] and called(s[17]) == [called(s[17])[0]], s[17]
assert called(s[19])[1:] == ["game: join_room_by_code ABC234 play", "page: network game"], s[19]

# In a network game the top page's row leads to its page; in an arcade link room Network play has
# only Arcade link of the three ways in.
s = walk({"game": {"exists": True}}, ["key Return", "key Down", "key Down", "key Return"])
assert rows(s[0])[:3] == ["Your room: Hosting, 1/2", "Resume", "Network play"], s[0]
assert called(s[1])[1:] == ["page: network game pushed"], s[1]
assert called(s[4])[1:] == ["page: network game pushed"], s[4]
s = walk({"link_room": [[0, {"seat_count": 2, "our_seat": 0, "seats": [{"name": "alice"}]}]]},
         ["key Down", "key Return"])
assert rows(s[2]) == ["Arcade link", "Player name: PLAYER", "Send reports: Off", "Back"], s[2]

# "Player name" opens the program's own Player name page.
s = walk({}, ["key Down", "key Return", "key Down", "key Down", "key Down", "key Return"])
assert header(s[6]).startswith('step 6 (key Return): open "Player name"'), s[6]

# Leave the game?: Stay goes back; Leave leaves the room and opens the top page, with no quit asked.
s = walk({}, ["key Return"], "--page", "leave-game")
assert rows(s[0]) == ["Stay", "Leave"], s[0]
assert header(s[1]).startswith('step 1 (key Return): open ""'), s[1]
s = walk({}, ["key Down", "key Return"], "--page", "leave-game")
assert called(s[2])[1:] == ['flows: leave_direct_room ""'], s[2]
assert header(s[2]).startswith('step 2 (key Return): open ""') and rows(s[2])[0] == "Resume", s[2]

# The arcade link room: the host's seat, a guest 4.0 ms away and not ready, START refused with its
# reason; ready on our row; the guest ready later (the 250 ms rebuild shows it) and START starts.
room = {"seat_count": 2, "our_seat": 0, "seats": [{"name": "alice"}, {"name": 'b<o>&"b'}],
        "links": [[0, 1, 4.0, 0.5]]}
ready = dict(room, seats=[{"name": "alice"}, {"name": 'b<o>&"b', "ready": True}])
s = walk({"step_ms": 250, "link_room": [[0, room], [1500, ready]], "link_status": [[0, "alice isn't ready"]],
          "link_lobby": True, "link_code": "K7QXAB"},
         ["key Down", "key Down", "key Return",   # 3: START refused
          "key Up", "key Up", "key Return",       # 6: ready
          "wait", "wait", "wait",                 # 9: rebuilt
          "key Down", "key Down", "key Return"], "--page", "link-room")
assert rows(s[0]) == ["Status: alice isn't ready", "Room code: K7QXAB", "1P  ALICE (YOU)",
                      '2P  B<O>&"B: 4.0 ms [bar 76%]', "START", "Close room"], s[0]
assert 'cursor 2' in header(s[0]), s[0]
assert called(s[3])[1:] == ["link: start"] and "notice \"ALICE ISN'T READY\"" in s[3], s[3]
assert called(s[6])[1:] == ["link: set_ready true"], s[6]
assert "START" in rows(s[9]) and 'cursor 2' in header(s[9]), s[9]
assert called(s[12])[1:] == ["link: start"], s[12]

# The Network game page: a host on the internet (the code between the status and the seats, "-"
# beyond a game of two), Close room leaving to a fresh top page; a watcher's six rows.
hosted = {"game": {"exists": True, "hosting": True, "internet": True, "code": "K7QXAB", "seats": ["ALICE", "(free)"],
                   "status": [[0, "Offered on the internet: waiting for players"]]}}
s = walk(hosted, ["key Down", "key Return"], "--page", "network-game")
assert rows(s[0]) == ["Status: Offered on the internet: waiting for players", "Game code: K7QXAB", "Seat 1: ALICE",
                      "Seat 2: (free)", "Seat 3: -", "Seat 4: -", "Start game", "Close room"], s[0]
assert header(s[0]).endswith("cursor 6"), s[0]
assert called(s[2])[1:] == ['flows: leave_network_game "left"'] and rows(s[2])[0] == "Your room: Hosting, 1/2", s[2]
s = walk({"game": {"exists": True, "watching": True, "started": True, "seats": ["ALICE", "BOB"], "watched": 1,
                   "status": [[0, "Watching"]]}},
         ["key Return"], "--page", "network-game")
assert rows(s[0]) == ["Status: Watching", "Seat 1: ALICE", "Seat 2: BOB  (watching)",
                      "Seat 3: -", "Seat 4: -", "Stop watching"], s[0]
assert called(s[1])[1:] == ['flows: leave_network_game "left"'], s[1]

# The host pages: players held to 2..4, where wrapping, and what Start hosting offers or hosts.
s = walk({}, ["key Right", "key Right", "key Right", "key Down", "key Left", "key Down", "key Return"],
         "--page", "host-game")
assert rows(s[3])[0] == "Players: 4" and rows(s[5])[1] == "Where: Internet (private)", (s[3], s[5])
assert called(s[7])[1:] == ["game: offer where 2 seats 4 unlisted", "page: network game"], s[7]
s = walk({}, ["key Left", "key Down", "key Right", "key Down", "key Return"], "--page", "host-link-room")
assert header(s[0]).startswith('step 0 (start): open "Host an arcade link room"'), s[0]
assert rows(s[1])[0] == "Players: 2", s[1]
assert called(s[5])[1:] == ["link: host 2 Internet (listed)"], s[5]

# Arcade link: the finder and the link lobby made on opening, the rooms heard here at once, the
# lobby's list asked 5 s on and shown at the next rebuild before them, asked again 5 s later (KAI's room, known to both,
# twice); the open internet room joins by its code, the full and the started rooms do nothing.
s = walk({"player": "ALICE",
          "link_rooms": [[0, [{"name": "KAI", "seats": 4, "taken": 2},
                              {"name": "NED", "seats": 2, "taken": 1, "started": True}]]],
          "link_lists": [[6500, {"t": "games", "games": [
              {"code": "K7QXAB", "name": "KAI", "seats": 4, "taken": 2, "country": "de", "ms": 12},
              {"code": "FULL22", "name": "FAY", "seats": 2, "taken": 2}]}]]},
         ["wait"] * 6 + ["key Down", "key Down", "key Return", "key Down", "key Return",
                         "key Down", "key Down", "key Return"], "--page", "arcade-link")
assert rows(s[0]) == ["Host a room", "Join by code", "KAI's room  2/4", "NED's room  1/2  PLAYING", "Back"], s[0]
assert called(s[0])[1:] == ["link finder: open 47327", "link lobby: connect 1234abcd5678ef00 ALICE direct"], s[0]
assert [c for b in s.values() for c in called(b) if c.startswith("link lobby: send")] == [
    'link lobby: send {"t":"list"}'] * 2, s
assert rows(s[6]) == ["Host a room", "Join by code", "KAI's room  2/4 [flag de]", "FAY's room  2/2",
                      "KAI's room  2/4", "NED's room  1/2  PLAYING", "Back"], s[6]
assert called(s[9])[1:] == ["link: join_by_code K7QXAB"], s[9]
assert called(s[11])[1:] == [] and called(s[14])[1:] == [] and 'cursor 5' in header(s[14]), (s[11], s[14])
s = walk({"link_rooms": [[0, []]]}, ["key Return"], "--page", "arcade-link")
assert rows(s[0]) == ["Host a room", "Join by code", "No rooms open yet", "Back"], s[0]
assert header(s[1]).startswith('step 1 (key Return): open "Host an arcade link room"'), s[1]

# Fixtures the command refuses, and the network pages without one.
for bad, said in [({"step_ms": -1}, '"step_ms" takes a whole number'),
                  ({"version": "XYZ"}, '"version" takes 16 lower-case hexadecimal digits'),
                  ({"nearby": [[0, [{"name": "A", "seats": 9}]]]}, '"seats" takes a whole number from 0 to 4'),
                  ({"nearby": {"a": 1}}, '"nearby" takes a list of [time, value] pairs')]:
    path = common.write(tmp, "bad.json", json.dumps(bad))
    r = common.run(qdev, "--net", path)
    assert r.returncode == 1 and said in r.stderr, (bad, r.returncode, r.stderr)
r = common.run(qdev, "--page", "join-a-game")
assert r.returncode == 2 and "the network pages need --net" in r.stderr, r.stderr
print("menu-pages --net: ok")
