#!/usr/bin/env python3
"""The stop sampler of scripts/soak-logging: every RATE seconds, whatever the
load, it reads the sizes of the log files and keeps per log the longest time
they did not grow (from their first byte on, while the program runs).

    soak-logging-sampler.py LOGS-FOLDER PID OUT-STOPS OUT-SAMPLING [--rate-s S] [--logs a,b]

It runs as one process that forks nothing and reads only directory entries
and file sizes, at real-time priority when the system allows it (else at the
highest nice level it may take), so that busy loops on every core do not
push a sample back. It ends when the process PID has ended (or on SIGTERM)
and writes:
  OUT-STOPS     "<log> <seconds>" per log: its longest stop, in ms precision;
  OUT-SAMPLING  "samples <n> rate_ms <r> max_gap_ms <g> late_samples <k> priority <how>":
                the number of samples, the longest time between two of them
                and how many came more than a second after their due time.
"""
import os
import re
import signal
import sys
import time

LOG_NAME = re.compile(r"^(.*)_(\d{6})_(\d+)(\.[^.]*)?$")


def raise_priority():
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
        return "SCHED_FIFO 10"
    except (AttributeError, OSError):
        pass
    for nice in (-20, -10, -5):
        try:
            os.setpriority(os.PRIO_PROCESS, 0, nice)
            return f"nice {nice}"
        except OSError:
            continue
    return "nice 0 (not raised)"


def alive(pid):
    # A child of the script that has ended but is not reaped yet is a zombie:
    # ended all the same.
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def sizes(folder, wanted):
    total = {}
    try:
        with os.scandir(folder) as entries:
            for entry in entries:
                m = LOG_NAME.match(entry.name)
                base = m.group(1) if m else entry.name
                if wanted and base not in wanted:
                    continue
                try:
                    total[base] = total.get(base, 0) + entry.stat(follow_symlinks=False).st_size
                except OSError:
                    continue
    except OSError:
        pass
    return total


def main():
    args = sys.argv[1:]
    rate = 2.0
    wanted = set()
    if "--rate-s" in args:
        i = args.index("--rate-s")
        rate = float(args[i + 1])
        del args[i:i + 2]
    if "--logs" in args:
        i = args.index("--logs")
        wanted = set(filter(None, args[i + 1].split(",")))
        del args[i:i + 2]
    folder, pid, out_stops, out_sampling = args[0], int(args[1]), args[2], args[3]
    priority = raise_priority()
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))

    size, grew, longest = {}, {}, {}
    samples = late = 0
    max_gap = 0.0
    start = time.monotonic()
    previous = None
    due = start
    while not stopping and alive(pid):
        now = time.monotonic()
        if previous is not None:
            max_gap = max(max_gap, now - previous)
        if now - due > 1.0:
            late += 1
        previous = now
        samples += 1
        for base, s in sizes(folder, wanted).items():
            if s == 0:
                continue
            if s != size.get(base):
                size[base] = s
                grew[base] = now
            longest[base] = max(longest.get(base, 0.0), now - grew[base])
        # The next due time on the grid; a sample that came late does not
        # move the grid, and missed ones are not made up.
        due += rate
        while due <= time.monotonic():
            due += rate
        time.sleep(max(0.0, due - time.monotonic()))
    with open(out_stops, "w", encoding="utf-8") as f:
        for base in sorted(longest):
            f.write(f"{base} {longest[base]:.3f}\n")
    with open(out_sampling, "w", encoding="utf-8") as f:
        f.write(f"samples {samples} rate_ms {rate * 1000:.0f} max_gap_ms {max_gap * 1000:.0f} "
                f"late_samples {late} priority {priority}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
