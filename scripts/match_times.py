#!/usr/bin/env python3
"""Time per move by phase, from the games `ostrimel_eval match` writes.

Each move after the opening carries {[%emt S] [%clk H:MM:SS.s]}: the time it
took and the mover's clock after it. Prints, for each engine, the median
time a move took and its share of the clock before it, by move number
(1-20, 21-40, 41-60, 61 on), and the median clock left after moves 20, 40
and 60.

Usage: scripts/match_times.py GAMES.pgn
"""
import re
import statistics
import sys
from collections import defaultdict

PHASES = [(1, 20), (21, 40), (41, 60), (61, 10**6)]
TOKEN = re.compile(r"\{[^}]*\}|\S+")
TIMED = re.compile(r"\[%emt ([0-9.]+)\] \[%clk (\d+):(\d\d):(\d\d(?:\.\d)?)\]")
NUMBER = re.compile(r"^(\d+)\.+$")


def games(path):
    tags, text = {}, []
    for line in open(path, encoding="utf-8"):
        if line.startswith("["):
            if text:
                yield tags, " ".join(text)
                tags, text = {}, []
            key, _, value = line[1:].partition(" ")
            tags[key] = value.strip().rstrip("]").strip('"')
        elif line.strip():
            text.append(line.strip())
    if text:
        yield tags, " ".join(text)


def moves(movetext):
    """(move number, side 0/1, seconds taken, clock after) of each timed move."""
    number, side, last = 1, 0, None
    for token in TOKEN.findall(movetext):
        timed = TIMED.search(token) if token.startswith("{") else None
        if timed and last:
            h, mi, s = int(timed.group(2)), int(timed.group(3)), float(timed.group(4))
            yield last[0], last[1], float(timed.group(1)), h * 3600 + mi * 60 + s
        elif NUMBER.match(token):
            number = int(NUMBER.match(token).group(1))
        elif not token.startswith("{") and token not in ("1-0", "0-1", "1/2-1/2", "*"):
            last = (number, side)
            side = 1 - side
            if side == 0:
                number += 1


def main(path):
    taken = defaultdict(lambda: defaultdict(list))
    shares = defaultdict(lambda: defaultdict(list))
    left = defaultdict(lambda: defaultdict(list))
    for tags, text in games(path):
        names = [tags.get("White", "?"), tags.get("Black", "?")]
        for number, side, seconds, clock in moves(text):
            name = names[side]
            phase = next(i for i, (lo, hi) in enumerate(PHASES) if lo <= number <= hi)
            taken[name][phase].append(seconds)
            before = clock + seconds
            if before > 0:
                shares[name][phase].append(100.0 * seconds / before)
            if number in (20, 40, 60):
                left[name][number].append(clock)
    for name in sorted(taken):
        cells = []
        for i, (lo, hi) in enumerate(PHASES):
            t = taken[name][i]
            if t:
                label = f"{lo}-{hi}" if hi < 10**6 else f"{lo}+"
                cells.append(f"moves {label}: {statistics.median(t):.2f} s "
                             f"({statistics.median(shares[name][i]):.1f} % of the clock, {len(t)} moves)")
        clocks = ", ".join(f"after move {n}: {statistics.median(v):.1f} s" for n, v in sorted(left[name].items()) if v)
        print(f"{name}: " + "; ".join(cells))
        print(f"{' ' * len(name)}  median clock left {clocks}")


if __name__ == "__main__":
    main(sys.argv[1])
