#!/usr/bin/env python3
"""Copies a player's PGN collection into games/, one copy of each game.

Two games with the same move text are the same game entered twice (the
per-player collections list a game under both players' files and sometimes
twice under one); keeping both would count its moves twice.  Line endings
are normalised to LF so that the file, and what is learned from it, is the
same on every checkout.

    scripts/take_games.py ../shared/data/pgn/masters/tal.pgn games/tal.pgn
"""
import re
import sys


def games(text):
    """Yields (headers, movetext) of each game in PGN text."""
    chunk = []
    for line in text.split("\n"):
        if line.startswith("[Event ") and any(not l.startswith("[") and l.strip() for l in chunk):
            yield chunk
            chunk = []
        chunk.append(line)
    if chunk:
        yield chunk


def move_key(lines):
    body = " ".join(l for l in lines if not l.startswith("["))
    body = re.sub(r"\{[^}]*\}", " ", body)
    body = re.sub(r"\d+\.(\.\.)?", " ", body)
    return " ".join(body.split())


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8", errors="replace", newline="") as f:
        text = f.read().replace("\r\n", "\n").replace("\r", "\n")
    seen, kept, dropped = set(), [], 0
    for lines in games(text):
        key = move_key(lines)
        if key in seen:
            dropped += 1
            continue
        seen.add(key)
        while lines and not lines[-1].strip():
            lines.pop()
        kept.append("\n".join(lines))
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n\n".join(kept) + "\n")
    print(f"{target}: {len(kept)} games kept, {dropped} duplicates dropped")


if __name__ == "__main__":
    main()
