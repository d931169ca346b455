# The game history of a player that falls back to watching, for real: two qdev run-game processes
# on loopback, the joiner with --history stepping aside after frame 900 and asking for its cabinet
# back at 2900. Its history notes the watch period's start, the 30 s mark and its end (about 35 s
# on), and the two problems carry the recent speed in words. About 55 s of game.
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "run", "tests"))
import net_game  # noqa: E402

FRAMES = 3300


def run(qdev, work, set_path):
    pcs = net_game.start_room(qdev, work, 2, FRAMES, set_path,
                              {1: ["--history", "--step-aside-at", "900", "--take-back-at", "2900"]})
    for pc in pcs:
        if pc.wait() != 0:
            net_game.fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    text = pcs[1].text()
    lines = text.splitlines()
    for want in ("watching: this PC couldn't keep up, its seat kept", "still watching after 30 s"):
        if len([l for l in lines if l.endswith(" s: " + want)]) != 1:
            net_game.fail("not one event '%s':\n%s" % (want, text[-4000:]))
    back = [re.search(r" s: playing again after watching (\d+) s$", l) for l in lines]
    back = [int(m.group(1)) for m in back if m]
    if len(back) != 1 or not 30 <= back[0] <= 60:  # about 35 s: the cabinet comes back a few frames on
        net_game.fail("the watch period's end: %s\n%s" % (back, text[-4000:]))
    verdict = r"\((full speed|this PC is too slow|not this PC's work, the cause not known|waiting for seat \d); " \
              r"this PC's work \d+\.\d ms a frame \(a frame is 17\.4\), \d+\.\d of it drawing(; seat \d behind \d+% of " \
              r"the time)?\)$"
    for kind, head in (("watching", "this PC couldn't keep up with the room: watching, its seat kept "),
                       ("watching-stuck", "still watching after 30 s, its seat not back ")):
        found = [l for l in lines if l.startswith("run-game: problem %s: %s" % (kind, head))]
        if len(found) != 1 or not re.search(verdict, found[0]):
            net_game.fail("the %s problem: %s" % (kind, found))
        print(found[0])
    if "run-game: the game's history:" not in text or " s: the game ended here: closed the game" not in text:
        net_game.fail("no history at the end:\n" + text[-3000:])
    print("the joiner watched for %d s, its history and problems as they should be" % back[0])


def main():
    qdev = sys.argv[1]
    with net_game.tempfile.TemporaryDirectory() as work:
        set_path = os.path.join(work, "card.zip")
        made = net_game.subprocess.run([qdev, "forge-set", set_path], capture_output=True, text=True)
        if made.returncode != 0:
            net_game.fail("forge-set: " + made.stdout + made.stderr)
        run(qdev, work, set_path)


if __name__ == "__main__":
    main()
