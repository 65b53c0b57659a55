#!/usr/bin/env bash
# The personality reports of docs/reports/: each master's held-out
# personality and replay from scripts/held_out_fidelity.sh (run it first,
# with the same OUT and CACHES), studied on the four games in five it was
# learned from. A page takes a few seconds.
#
# Usage: scripts/reports.sh [PLAYER...]   (default: the five)
# Environment: CACHES (default ./caches), OUT (default /tmp/ostrimel_held_out).
set -euo pipefail
cd "$(dirname "$0")/.."

CACHES=${CACHES:-caches}
OUT=${OUT:-/tmp/ostrimel_held_out}
players=("$@")
[ ${#players[@]} -gt 0 ] || players=(capablanca alekhine fischer petrosian tal)

name_of() {
  case $1 in
    capablanca) echo "José Raúl Capablanca" ;;
    alekhine) echo "Alexander Alekhine" ;;
    fischer) echo "Robert James Fischer" ;;
    petrosian) echo "Tigran Petrosian" ;;
    tal) echo "Mikhail Tal" ;;
    *) echo "$1" ;;
  esac
}

for p in "${players[@]}"; do
  build/ostrimel_report --player "$p" --name "$(name_of "$p")" --personality "$OUT/${p}_masters" \
    --cache "$CACHES/$p.db" --nodes 20000 --hold-out 5 --replay "$OUT/${p}_replay.json" \
    -o "docs/reports/$p.html" "games/$p.pgn"
done
