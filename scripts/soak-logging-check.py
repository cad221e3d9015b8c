#!/usr/bin/env python3
"""Checks the log files of a soak (scripts/soak-logging): data lines, lines
missing in gaps of the line time, lines that repeat the time of the line
before, and the comment lines ("# # ... #") the program wrote.

    soak-logging-check.py FOLDER [interval-ms]
"""
import datetime
import os
import re
import sys

TIME = re.compile(r"^(\d{6}) (\d{6})[.,](\d{3})")
PLACEHOLDER = re.compile(r" -{9,}")


def line_ms(match):
    day = datetime.datetime.strptime(match.group(1) + match.group(2), "%y%m%d%H%M%S")
    return int(day.timestamp()) * 1000 + int(match.group(3))


def check(path, interval):
    lines = repeats = missing = gaps = placeholders = 0
    comments = []
    last = None
    with open(path, encoding="latin-1") as f:
        for text in f:
            if "# # " in text:
                comments.append(text.strip())
                continue
            m = TIME.match(text)
            if not m:
                continue
            ms = line_ms(m)
            lines += 1
            if PLACEHOLDER.search(text):
                placeholders += 1
            if last is not None:
                step = ms - last
                if step == 0:
                    repeats += 1
                elif step > interval:
                    gaps += 1
                    missing += step // interval - 1
            last = ms
    return lines, repeats, missing, gaps, placeholders, comments


def main():
    folder = sys.argv[1]
    interval = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    total = [0, 0, 0, 0]
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        lines, repeats, missing, gaps, placeholders, comments = check(path, interval)
        print(f"{name}: {lines} lines, {missing} missing in {gaps} gaps, {repeats} repeated times, "
              f"{placeholders} with placeholders of a source, {len(comments)} comment lines")
        for c in comments[:10]:
            print("   ", c)
        for i, v in enumerate((lines, missing, gaps, repeats)):
            total[i] += v
    print(f"all files: {total[0]} lines, {total[1]} missing in {total[2]} gaps, {total[3]} repeated times")


if __name__ == "__main__":
    main()
