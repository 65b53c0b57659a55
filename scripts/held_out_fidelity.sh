#!/usr/bin/env bash
# The held-out figures of docs/fidelity.md for the shipped masters: each personality
# learned and fitted again without the games a hold-out of one in five keeps
# back (fitted with the masters' move model, with his personal one, and, as
# the same fit plays without a model, as before the move model), then every
# setting replayed on those games beside the bare analysis engine at 20,000
# nodes; then each held-out personality as shipped on every master's
# held-out games.
#
# Needs models/masters.model and the personal models (scripts/move_models.sh
# steps 1 and 2); the analysis caches are CACHES/<player>.db, filled where
# missing. Results: OUT/<player>_replay.txt and .json, OUT/cross.txt. A
# player whose replay is already in OUT is not measured again, so a stopped
# run goes on where it was; start with an empty OUT to measure anew.
#
# Usage: scripts/held_out_fidelity.sh [PLAYER...]   (default: the five)
# Environment: CACHES (default ./caches), OUT (default /tmp/ostrimel_held_out), JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

CACHES=${CACHES:-caches}
OUT=${OUT:-/tmp/ostrimel_held_out}
JOBS=${JOBS:-2}
players=("$@")
[ ${#players[@]} -gt 0 ] || players=(capablanca alekhine fischer petrosian tal)
mkdir -p "$OUT"

folder_of() { if [ "$1" = capablanca ]; then echo data; else echo "personalities/$1"; fi; }

learn_held_out() {  # player, output folder, move model options...
  local p=$1 out=$2
  shift 2
  build/ostrimel_learn --player "$p" -o "$out" --engine build/corvath.exe --nodes 20000 -j "$JOBS" \
    --cache "$CACHES/$p.db" --leave-out fixed_harmonics --leave-out sequences --leave-out strategic_plans \
    --leave-out pawn_index --leave-out opening_book --hold-out 5 --held-out-pgn "$OUT/${p}_held.pgn" --fit --max-loss-limit 30 "$@" \
    "games/$p.pgn" 2> "$out.log"
}

for p in "${players[@]}"; do
  if [ -s "$OUT/${p}_replay.json" ]; then
    echo "$p: held-out replay already in $OUT/${p}_replay.json" >&2
    continue
  fi
  personal="$(folder_of "$p")/ostrimel_moves.model"
  learn_held_out "$p" "$OUT/${p}_personal" --personal-model "$personal"
  learn_held_out "$p" "$OUT/${p}_masters" --masters-model models/masters.model
  # The personal fit without its model plays the choice fitted without one.
  rm -rf "$OUT/${p}_plain" && cp -r "$OUT/${p}_personal" "$OUT/${p}_plain"
  rm "$OUT/${p}_plain/ostrimel_moves.model"
  build/ostrimel_eval replay --pgn "$OUT/${p}_held.pgn" --player "$p" --nodes 20000 --cache "$CACHES/$p.db" -j "$JOBS" \
    --setting bare=single-line --setting "fitted-without-model=$OUT/${p}_plain" \
    --setting "masters-model-alone=model:models/masters.model" --setting "personal-model-alone=model:$personal" \
    --setting "fitted-masters-model=$OUT/${p}_masters" --setting "fitted-personal-model=$OUT/${p}_personal" \
    --json "$OUT/${p}_replay.json" --log "$OUT/${p}_replay.log" > "$OUT/${p}_replay.txt"
done

# Each held-out personality, fitted as shipped (with the masters' model), on
# every master's held-out games, paired against the bare engine.
: > "$OUT/cross.txt"
for games in "${players[@]}"; do
  settings=(--setting bare=single-line)
  for p in "${players[@]}"; do settings+=(--setting "$p=$OUT/${p}_masters"); done
  echo "== games of $games" >> "$OUT/cross.txt"
  build/ostrimel_eval replay --pgn "$OUT/${games}_held.pgn" --player "$games" --nodes 20000 \
    --cache "$CACHES/$games.db" -j "$JOBS" "${settings[@]}" --json "$OUT/cross_${games}.json" \
    --log "$OUT/cross_${games}.log" >> "$OUT/cross.txt"
done
