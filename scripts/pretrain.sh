#!/usr/bin/env bash
# The pre-training of the common move model over the whole corpus and the
# masters' training games (one pass, 54,580 steps of 512), started from the
# checkpoint committed in training/ and resumed from its own checkpoint in
# caches/pretrain/ after that: a stopped run, on this machine or another,
# goes on where it was. Progress goes to caches/pretrain/train.log; the model
# is caches/pretrain/common.model once the pass ends (and .latest before).
#
# Usage: scripts/pretrain.sh   Environment: CORES (taskset list, default all),
# JOBS (threads, default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
out=caches/pretrain
mkdir -p "$out"
if [ ! -f "$out/common.model.checkpoint" ] && [ -f training/pretrain.checkpoint ]; then
  cp training/pretrain.checkpoint "$out/common.model.checkpoint"
  cp training/pretrain.curve.tsv "$out/common.model.curve.tsv"
fi
M=../shared/data/pgn/masters C=../shared/data/pgn/corpus
exec taskset -c "${CORES:-0-$(($(nproc) - 1))}" build/ostrimel_learn pretrain-model -o "$out/common.model" \
  --masters "$M"/*.pgn --corpus "$C/elo2600.pgn.gz" "$C/unrated.pgn.gz" "$C/elo2400.pgn.gz" "$C/elo2300.pgn.gz" \
  "$C/elo-below-2300.pgn.gz" \
  --fit-only-player capablanca --fit-only-player alekhine --fit-only-player fischer \
  --fit-only-player petrosian --fit-only-player tal \
  --blocks 6 --filters 64 --se 16 --condition 32 -j "${JOBS:-6}" --epochs 1 --batch 512 \
  --validate-every 2000 --curve-positions 20000 --checkpoint-minutes 10 >> "$out/train.log" 2>&1
