"""Loaded by every python3 a game test starts (its PYTHONPATH, set by quarrend_game_test_use): at
the test's own exit, the processor seconds it and the children it waited for used, and the most
memory its processes held at once (test_memory.py), in its output, where
scripts/game-test-seconds.py reads them to learn how many cores and how much memory each game test
really holds. Only the test's first process says them: its python3 helpers' output is often read
and parsed."""
import atexit
import os


def _say(peak):
    t = os.times()
    print("test cpu: %.1f s" % (t.user + t.system + t.children_user + t.children_system), flush=True)
    peak.sample()
    print("test memory: %d MB" % (peak.kb // 1024), flush=True)


if not os.environ.get("QUARREND_TEST_CPU_SAID"):
    os.environ["QUARREND_TEST_CPU_SAID"] = "1"
    import test_memory
    atexit.register(_say, test_memory.Peak(os.getpid()).start())
