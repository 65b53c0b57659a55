#!/usr/bin/env bash
# Builds what the shipped personalities read of the move model, from the
# masters' games, in three steps that each resume where a stopped run left
# off (run the script again):
#
#   1. the masters' model, models/masters.model (about 90 minutes on 2 cores);
#   2. each master's personal model, beside his personality (the whole
#      network fine-tuned on his moves: one to five minutes each);
#   3. each personality learned and fitted anew with the masters' model (the
#      personal models predict his moves no better, so the shipped choice
#      reads the common one; the analysis engine's searches come from
#      CACHES/<player>.db, filled where missing: about an hour a thousand
#      games on one core).
#
# Usage: scripts/move_models.sh [STEP...]   (default: 1 2 3)
# Environment: CACHES (default ./caches), JOBS (default 2), MASTERS (default
# "capablanca alekhine fischer petrosian tal": the masters steps 2 and 3 build).
set -euo pipefail
cd "$(dirname "$0")/.."

SHIPPED=(capablanca alekhine fischer petrosian tal)
read -r -a MASTERS <<<"${MASTERS:-${SHIPPED[*]}}"
CACHES=${CACHES:-caches}
JOBS=${JOBS:-2}
LEARN=build/ostrimel_learn
mkdir -p "$CACHES" models

# The default personality is Capablanca's, in data/.
folder_of() { if [ "$1" = capablanca ]; then echo data; else echo "personalities/$1"; fi; }

masters_model() {
  local fit_only=()
  # The model must leave every shipped master games to fit on, whichever
  # masters the later steps build.
  for p in "${SHIPPED[@]}"; do fit_only+=(--fit-only-player "$p"); done
  "$LEARN" train-model -o models/masters.model --checkpoint "$CACHES/masters.checkpoint" \
    --epochs 4 -j "$JOBS" "${fit_only[@]}" ../shared/data/pgn/masters/*.pgn
}

personal_models() {
  for p in "${MASTERS[@]}"; do
    "$LEARN" personalise-model --base models/masters.model --player "$p" \
      -o "$(folder_of "$p")/ostrimel_moves.model" --checkpoint "$CACHES/$p.checkpoint" -j "$JOBS" "games/$p.pgn"
  done
}

personalities() {
  for p in "${MASTERS[@]}"; do
    local out
    out=$(folder_of "$p")
    "$LEARN" --player "$p" -o "$out" --engine build/corvath.exe --nodes 20000 -j "$JOBS" \
      --cache "$CACHES/$p.db" --leave-out fixed_harmonics --leave-out sequences --leave-out strategic_plans \
      --leave-out pawn_index --fit --masters-model models/masters.model \
      "games/$p.pgn"
  done
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(1 2 3)
for step in "${steps[@]}"; do
  case $step in
    1) masters_model ;;
    2) personal_models ;;
    3) personalities ;;
    *) echo "unknown step $step (1, 2 or 3)" >&2; exit 2 ;;
  esac
done
