#!/usr/bin/env python3
"""Checks the log files of a soak (scripts/soak-logging): every line the log
should hold is either written or announced as lost at the place it is
missing.

    soak-logging-check.py FOLDER [interval-ms [main-source-letter]]
                          [--bound-ms MS --stops FILE [--stop-slack-ms MS]]
                          [--sampling FILE --sample-ms MS]

The files of each log are read in the order of their names (a log's later
files go on where the earlier ones ended). A data line starts with its time
("YYMMDD hhmmss.zzz"); the line times step by the interval. A step of more
than one interval is a gap: the lines in between are missing. A comment line
("# # ... #") that gives an amount of lost lines or dropped reports
("N lines lost", "N reports dropped", "N reports lost", "N reports
cleared", "N measurements lost") announces a loss. A loss of the log's main
source (the first source of the log, "Source A" by default) is a loss of
lines; another source's lost reports leave placeholders in its columns, so
its announcements are only counted apart.
Each gap must be announced at its place: the amounts of the comment lines
between the last line before the gap and the first line after it add up to
the lines missing in it.
A restart of the main source's clock that the program told (a file begun
with "#Message:   Source A closed" or "Source A Measurement settings
changed", the comment "Source A: device time started again at ...") is no
gap: the log goes on with the new clock's first instant, and the time the
device was closed or restarting holds no instant of it. The amounts told
there (the old clock's instants the log never wrote: "N reports cleared",
"N reports of the old time dropped") are counted apart; they must fit in the
step across the restart. Announcements where no line is missing, and gaps
without announcement, are listed. Announcements after the last line tell
the lines the log had not written when it ended; they are shown apart.
Announcements before the first line of the log's first file (an overflow
while the log waited for its sources' first common instant) cover no line of
the log and are shown apart too. Lines with placeholders (a source without a
report for that instant) are written lines and are counted apart.

With --bound-ms, the longest step between two lines of a log is shown against
the bound, and with --stops the file FILE ("<log> <seconds>" per line: the
longest time the log's files did not grow while the program ran, as
scripts/soak-logging-sampler.py samples it) is checked: no log may stop longer
than the bound plus the slack of the sampling (--stop-slack-ms). With
--sampling, the sampler's record ("samples N ... max_gap_ms G ...") must show
that it sampled at its rate (--sample-ms): no two samples more than a second
further apart than that, else the stops were not checked and the run fails.

Exit status 0 when, per log, every missing line is announced at its place,
the announced total equals the missing total, no log stopped longer than
the bound and the stops were sampled at their rate, else 1.
"""
import datetime
import os
import re
import sys

TIME = re.compile(r"^(\d{6}) (\d{6})[.,](\d{3})")
PLACEHOLDER = re.compile(r" -{9,}")
ANNOUNCED = re.compile(
    r"(\d+) (?:lines? lost|measurements? lost|reports? (?:dropped|lost|cleared)|reports? of the old time dropped)")
SOURCE = re.compile(r"Source ([A-Z]+)\b")
LOG_NAME = re.compile(r"^(.*)_(\d{6})_(\d+)(\.[^.]*)?$")
HEADER_MESSAGE = re.compile(r"^#Message:\s*(.*)$")


def restart_of(main, text):
    """Whether text tells a restart of the main source's clock."""
    return re.search(rf"Source {main}(?: closed\b| Measurement settings changed\b|: device time started again\b)",
                     text) is not None


def line_ms(match):
    day = datetime.datetime.strptime(match.group(1) + match.group(2), "%y%m%d%H%M%S")
    return int(day.timestamp()) * 1000 + int(match.group(3))


class LogCheck:
    """One log, fed its files in order."""

    def __init__(self, interval, main):
        self.interval = interval
        self.main = main
        self.others = 0  # announced for the other sources
        self.at_end = 0  # announced after the last line
        self.before_first = 0  # announced before the first line
        self.longest_step = 0  # ms between two lines
        self.lines = self.placeholders = self.repeats = 0
        self.first = self.last = None
        self.missing = self.gaps = self.announced = 0
        self.pending = 0  # announced since the last data line
        self.pending_texts = []
        self.unannounced = []  # (time of the line after the gap, missing, announced there)
        self.idle_announcements = []  # announced where nothing is missing
        self.comments = []
        self.restart_told = False  # since the last data line
        self.restarts = self.at_restarts = 0  # told restarts, amounts told there
        self.restart_texts = []
        self.longest_restart_step = 0

    def feed(self, text):
        header = HEADER_MESSAGE.match(text.strip())
        if header:
            if restart_of(self.main, header.group(1)):
                self.restart_told = True
                self.restart_texts.append(header.group(1))
            return
        if "# # " in text:
            comment = text.strip()
            self.comments.append(comment)
            if restart_of(self.main, comment):
                self.restart_told = True
                self.restart_texts.append(comment)
            source = SOURCE.search(comment)
            for m in ANNOUNCED.finditer(comment):
                if source and source.group(1) != self.main:
                    self.others += int(m.group(1))
                    continue
                self.pending += int(m.group(1))
                self.announced += int(m.group(1))
                self.pending_texts.append(comment)
            return
        m = TIME.match(text)
        if not m:
            return
        ms = line_ms(m)
        self.lines += 1
        if PLACEHOLDER.search(text):
            self.placeholders += 1
        missing = 0
        if self.last is None:
            self.first = ms
            # Lost before the log wrote anything: no line of the log is missing.
            self.before_first = self.pending
            self.announced -= self.pending
            self.pending = 0
            self.pending_texts = []
        elif self.restart_told:
            # A new clock of the main source: its first instant follows the
            # last line of the old one; what the old one owed is told here.
            step = ms - self.last
            self.restarts += 1
            self.longest_restart_step = max(self.longest_restart_step, step)
            slots = max(step // self.interval - 1, 0)
            if self.pending > slots:
                self.idle_announcements.append((text[:17], self.pending, self.pending_texts[:3]))
            self.at_restarts += self.pending
            self.announced -= self.pending
            self.pending = 0
            self.pending_texts = []
            self.expected_before += (self.last - self.first_of_clock) // self.interval + 1
            self.first_of_clock = ms
        else:
            step = ms - self.last
            self.longest_step = max(self.longest_step, step)
            if step == 0:
                self.repeats += 1
            elif step > self.interval:
                missing = step // self.interval - 1
                self.gaps += 1
                self.missing += missing
        if missing != self.pending:
            if missing > 0:
                self.unannounced.append((text[:17], missing, self.pending))
            else:
                self.idle_announcements.append((text[:17], self.pending, self.pending_texts[:3]))
        self.pending = 0
        self.pending_texts = []
        self.restart_told = False
        self.last = ms
        if self.first_of_clock is None:
            self.first_of_clock = ms

    first_of_clock = None
    expected_before = 0  # lines of the clocks before the present one

    def expected(self):
        if self.first is None:
            return 0
        return self.expected_before + (self.last - self.first_of_clock) // self.interval + 1


def log_files(folder):
    """The files of each log ("base_YYMMDD_n.ext"), by log, in order."""
    logs = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        m = LOG_NAME.match(name)
        if m:
            key, order = m.group(1) + (m.group(4) or ""), (m.group(2), int(m.group(3)))
        else:
            key, order = name, ("", 0)
        logs.setdefault(key, []).append((order, path))
    return {key: [path for _, path in sorted(files)] for key, files in logs.items()}


def read_stops(path):
    """The longest stop of each log in ms, from "<log> <seconds>" lines."""
    stops = {}
    try:
        with open(path, encoding="utf-8") as f:
            for text in f:
                parts = text.split()
                if len(parts) == 2:
                    stops[parts[0]] = round(float(parts[1]) * 1000)
    except OSError:
        pass
    return stops


def sampled_at_rate(path, rate_ms):
    """Whether the sampler's record shows samples at its rate: none more than
    a second later than due, and at least one."""
    try:
        with open(path, encoding="utf-8") as f:
            fields = f.read().split()
    except OSError:
        print("stop sampling: no record")
        return False
    values = dict(zip(fields[0::2], fields[1::2]))
    try:
        samples, gap = int(values["samples"]), int(values["max_gap_ms"])
    except (KeyError, ValueError):
        print("stop sampling: unreadable record")
        return False
    print(f"stop sampling: {samples} samples, longest gap {gap} ms (rate {rate_ms} ms), "
          f"priority {' '.join(fields[fields.index('priority') + 1:]) if 'priority' in fields else '?'}")
    return samples >= 2 and gap <= rate_ms + 1000


def main():
    args = sys.argv[1:]
    options = {}
    for name in ("--bound-ms", "--stops", "--stop-slack-ms", "--sampling", "--sample-ms"):
        if name in args:
            i = args.index(name)
            options[name] = args[i + 1]
            del args[i:i + 2]
    folder = args[0]
    interval = int(args[1]) if len(args) > 1 else 1
    main_source = args[2] if len(args) > 2 else "A"
    bound = int(options["--bound-ms"]) if "--bound-ms" in options else None
    slack = int(options.get("--stop-slack-ms", "0"))
    stops = read_stops(options["--stops"]) if "--stops" in options else {}
    ok = True
    stopped = False
    unsampled = False
    if "--sampling" in options:
        unsampled = not sampled_at_rate(options["--sampling"], int(options.get("--sample-ms", "2000")))
    totals = [0, 0, 0, 0, 0]
    for key, files in sorted(log_files(folder).items()):
        check = LogCheck(interval, main_source)
        for path in files:
            with open(path, encoding="latin-1") as f:
                for text in f:
                    check.feed(text)
        # Lines the log had not written when it ended: no gap to match.
        check.at_end = check.pending
        check.announced -= check.pending
        expected = check.expected()
        print(f"{key} ({len(files)} files): {expected} lines expected, {check.lines} written, "
              f"{check.missing} missing in {check.gaps} gaps, {check.announced} announced, "
              f"{check.placeholders} with placeholders of a source ({check.others} reports of other "
              f"sources announced lost), {check.before_first} announced before the first line, "
              f"{check.at_end} announced after the last line, {check.repeats} repeated times, "
              f"{len(check.comments)} comment lines, {check.restarts} told restarts of the main source's clock "
              f"({check.at_restarts} instants of the old clocks told there)")
        for t in check.restart_texts[:5]:
            print("    restart told:", t)
        base = LOG_NAME.match(os.path.basename(files[0]))
        base = base.group(1) if base else key
        if bound is not None:
            print(f"    longest step between two lines {check.longest_step} ms (bound {bound} ms); "
                  f"across a told restart {check.longest_restart_step} ms")
        if base in stops:
            stop = stops[base]
            print(f"    longest stop of its files {stop / 1000:.0f} s (bound {bound} ms + {slack} ms sampling)")
            if bound is not None and stop > bound + slack:
                print("    STOPPED LONGER THAN THE BOUND")
                stopped = True
        for c in check.comments[:10]:
            print("   ", c)
        if len(check.comments) > 10:
            print(f"    ... {len(check.comments) - 10} more comment lines")
        for at, missing, announced in check.unannounced[:10]:
            print(f"    gap before {at}: {missing} lines missing, {announced} announced there")
        for at, amount, texts in check.idle_announcements[:10]:
            print(f"    before {at}: {amount} announced where no line is missing: {texts}")
        if check.unannounced or check.idle_announcements or check.announced != check.missing:
            ok = False
        for i, v in enumerate((expected, check.lines, check.missing, check.announced, check.gaps)):
            totals[i] += v
    print(f"all logs: {totals[0]} lines expected, {totals[1]} written, {totals[2]} missing in {totals[4]} gaps, "
          f"{totals[3]} announced")
    print("every missing line announced at its place" if ok else "MISMATCH between missing and announced lines")
    if stopped:
        print("A LOG STOPPED LONGER THAN THE BOUND")
    if unsampled:
        print("THE STOP CHECK COULD NOT SAMPLE AT ITS RATE: the stops of this run are not checked")
    return 0 if ok and not stopped and not unsampled else 1


if __name__ == "__main__":
    sys.exit(main())
