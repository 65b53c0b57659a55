#!/usr/bin/env python3
# Writes multipv_pattern_cases.jsonl: random MultiPV-like lines (odd
# separators, glued words, repeated keys) with what the reference regular
# expressions, run by Python's re module, make of them. The C++ reader must agree.
import json, random, re
random.seed(20261214)
def num(): return random.choice(["0", "1", "3", "10", "007", "-1", "-25", "12", "-", "--4", "x"])
def move(): return random.choice(["e2e4", "a7a8q", "e1g1", "0000", "zz", "e2e4!", "5"])
fields = [
    lambda: "info", lambda: "depth " + num(), lambda: "multipv " + num(), lambda: "multipv",
    lambda: "score cp " + num(), lambda: "score mate " + num(), lambda: "score " + num(),
    lambda: "pv " + " ".join(move() for _ in range(random.randint(0, 3))), lambda: "pv",
    lambda: "nodes " + num(), lambda: random.choice(["upperbound", "lowerbound", "string", "multipvmultipv", "spv", "pvpv"]),
]
seps = [" "] * 8 + ["  ", "\t", "", "\x1f", " \r"]
cp_re = re.compile(r"multipv (\d+).*score cp (-?\d+).*pv (\S+)")
mate_re = re.compile(r"multipv (\d+).*score mate (-?\d+).*pv (\S+)")
cases, seen = [], set()
while len(cases) < 2000:
    parts = [random.choice(fields)() for _ in range(random.randint(2, 9))]
    if random.random() < 0.6:
        core = [fields[2](), random.choice([fields[4], fields[5]])(), fields[7]()]
        for c in core: parts.insert(random.randint(0, len(parts)), c)
        parts.sort(key=lambda p: 0 if p.startswith("multipv ") else 2 if p.startswith("pv") else 1) if random.random() < 0.5 else None
    line = parts[0]
    for p in parts[1:]: line += random.choice(seps) + p
    if line in seen: continue
    seen.add(line)
    m = cp_re.search(line)
    if m:
        exp = {"multipv": int(m.group(1)), "cp": int(m.group(2)), "mate": None, "move": m.group(3)}
    else:
        m = mate_re.search(line)
        exp = None
        if m:
            n = int(m.group(2))
            exp = {"multipv": int(m.group(1)), "cp": 10000 - 100 * abs(n) if n > 0 else -10000 + 100 * abs(n), "mate": n, "move": m.group(3)}
    cases.append({"line": line, "expected": exp})
print(sum(1 for c in cases if c["expected"]), "matching,", sum(1 for c in cases if c["expected"] and c["expected"]["mate"] is not None), "mates, of", len(cases))
import os
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "multipv_pattern_cases.jsonl"), "w") as f:
    for c in cases: f.write(json.dumps(c) + "\n")
