"""The most memory a game test's processes held at once: every half second, the resident anonymous
and shared-memory pages of a process and all its descendants, summed (file pages are left out: the
programs' code is shared between them and can be dropped). scripts/game-test-seconds.py reads the
"test memory: N MB" line to learn what each game test asks of the machine's memory.

Run by sitecustomize.py in a thread of the test's first python3, or as a program by a shell test:
test_memory.py PID FILE writes the peak of PID's tree to FILE each time it grows, until PID ends."""
import os
import sys
import threading
import time


def _tree(pid):
    seen, todo = [], [pid]
    while todo:
        p = todo.pop()
        seen.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return seen


def _held_kb(pid):
    kb = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(("RssAnon:", "RssShmem:")):
                    kb += int(line.split()[1])
    except (OSError, ValueError):
        pass
    return kb


class Peak:
    def __init__(self, pid, said=None):
        self.pid, self.said, self.kb = pid, said, 0

    def sample(self):
        now = sum(_held_kb(p) for p in _tree(self.pid))
        if now > self.kb:
            self.kb = now
            if self.said:
                with open(self.said + ".new", "w") as f:
                    f.write("%d\n" % (now // 1024))
                os.replace(self.said + ".new", self.said)

    def run(self, alive=lambda: True):
        while alive():
            self.sample()
            time.sleep(0.5)

    def start(self):
        threading.Thread(target=self.run, daemon=True).start()
        return self


if __name__ == "__main__":
    pid = int(sys.argv[1])
    Peak(pid, sys.argv[2]).run(lambda: os.path.exists("/proc/%d" % pid))
