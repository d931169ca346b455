"""A started program's view of its start, for the process tests: prints its arguments and its
open descriptors as JSON, then ends with the code in QUARREND_TEST_EXIT (0 by default)."""
import json
import os
import sys

fds = sorted(int(fd) for fd in os.listdir("/proc/self/fd"))
# listdir itself held one open while it read the folder.
fds = [fd for fd in fds if os.path.exists(f"/proc/self/fd/{fd}")]
print(json.dumps({"args": sys.argv[1:], "fds": fds}), flush=True)
sys.exit(int(os.environ.get("QUARREND_TEST_EXIT", "0")))
