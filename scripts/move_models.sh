#!/usr/bin/env bash
# Builds the masters' move model and the shipped personalities fitted with
# it, from the masters' games, in two steps that each resume where a
# stopped run left off (run the script again):
#
#   1. the masters' model, models/masters.model (about 90 minutes on 2 cores;
#      its checkpoint is CACHES/masters.checkpoint);
#   2. each personality learned and fitted anew with that model (the
#      analysis engine's searches come from CACHES/<player>.db, filled where
#      missing: about an hour a thousand games on one core).
#
# Personal models (a master's own fine-tuning of the masters' model) are not
# made: on held-out games they predict his moves no better than the masters'
# model (docs/move_model.md).
#
# Usage: scripts/move_models.sh [STEP...]   (default: 1 2)
# Environment: CACHES (default ./caches), JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

MASTERS=(capablanca alekhine fischer petrosian tal)
CACHES=${CACHES:-caches}
JOBS=${JOBS:-2}
LEARN=build/ostrimel_learn
mkdir -p "$CACHES" models

# The default personality is Capablanca's, in data/.
folder_of() { if [ "$1" = capablanca ]; then echo data; else echo "personalities/$1"; fi; }

masters_model() {
  local fit_only=()
  for p in "${MASTERS[@]}"; do fit_only+=(--fit-only-player "$p"); done
  "$LEARN" train-model -o models/masters.model --checkpoint "$CACHES/masters.checkpoint" \
    --epochs 4 -j "$JOBS" "${fit_only[@]}" ../shared/data/pgn/masters/*.pgn
}

personalities() {
  for p in "${MASTERS[@]}"; do
    "$LEARN" --player "$p" -o "$(folder_of "$p")" --engine build/corvath.exe --nodes 20000 -j "$JOBS" \
      --cache "$CACHES/$p.db" --leave-out fixed_harmonics --leave-out sequences --leave-out strategic_plans \
      --leave-out pawn_index --fit --masters-model models/masters.model "games/$p.pgn"
  done
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(1 2)
for step in "${steps[@]}"; do
  case $step in
    1) masters_model ;;
    2) personalities ;;
    *) echo "unknown step $step (1 or 2)" >&2; exit 2 ;;
  esac
done
