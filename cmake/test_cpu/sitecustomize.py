"""Loaded by every python3 a game test starts (its PYTHONPATH, set by quarrend_game_test_use): at
the test's own exit, the processor seconds it and the children it waited for used, in its output,
where scripts/game-test-seconds.py reads them to learn how many cores each game test really holds.
Only the test's first process says it: its python3 helpers' output is often read and parsed."""
import atexit
import os


def _say_cpu():
    t = os.times()
    print("test cpu: %.1f s" % (t.user + t.system + t.children_user + t.children_system), flush=True)


if not os.environ.get("QUARREND_TEST_CPU_SAID"):
    os.environ["QUARREND_TEST_CPU_SAID"] = "1"
    atexit.register(_say_cpu)
