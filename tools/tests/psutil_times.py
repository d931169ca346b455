"""The oracle for the PC condition sampler: psutil's figures for the whole processor and for one
process, each over the time since the last line on standard input. Answers every line with
"CPU OWN" (percent, OWN of every logical processor)."""
import sys

import psutil

process = psutil.Process(int(sys.argv[1]))
processors = psutil.cpu_count()
for _ in sys.stdin:
    cpu = psutil.cpu_percent(interval=None)
    own = process.cpu_percent(interval=None) / processors
    print(f"{cpu:.2f} {own:.2f}", flush=True)
