#!/bin/bash
# Measures the default personality's style fidelity on games it never saw:
# learns a personality the way data/ is learned (data/README.md) from four
# games in five (the fifth held out by a hash of each game), then lets
# build/ostrimel_eval compare, on the same held-out positions, our engine
# with that personality, with an empty personality, with each part of the
# personality left out in turn (and with the part data/ leaves out put
# back), and the bare analysis engine. Run from the repository root after ./setup.sh; about an hour on
# two cores. Results: WORK/*.txt (tables) and WORK/*.json.
#
#   scripts/fidelity.sh [WORK_DIR] [POSITIONS] [MOVETIME_MS]
#
# LEARN_CACHE names the data builder's engine cache (by default one in
# WORK_DIR): the one the default personality was built with saves the
# engine analysis of every game.
set -euo pipefail

work=${1:-fidelity}
positions=${2:-300}
movetime=${3:-1500}
repo=$(pwd)
games=$repo/games/capablanca.pgn
engine=$repo/build/corvath.exe
mkdir -p "$work"
cache=${LEARN_CACHE:-$work/learn_cache.db}
# The default personality is built without these (data/README.md says why).
default_leave_out=(fixed_harmonics)
parts=(enhanced_formula causality patterns sequences style_rules db_style_rules comprehensive_style
       decision_formula opening_book player_moves strategic_plans pawn_index)

# A personality learned without the held-out games, less the parts named,
# installed beside its own copy of the engine (which finds data/ beside
# itself).
personality() {
    local name=$1; shift
    local dir=$work/$name
    local leave=() part
    for part in "$@"; do leave+=(--leave-out "$part"); done
    rm -rf "$dir"
    mkdir -p "$dir"
    build/ostrimel_learn --player capablanca -o "$dir/data" --engine "$engine" --nodes 20000 -j 2 \
        --cache "$cache" --hold-out 5 --held-out-pgn "$work/held_out.pgn" "${leave[@]}" "$games" \
        2> "$dir/learn.log"
    cp build/ostrimel_uci "$dir/"
    ln -s "$(readlink -f "$engine")" "$dir/corvath.exe"
}

evaluate() {
    local run=$1; shift
    build/ostrimel_eval --pgn "$work/held_out.pgn" --player capablanca --movetime "$movetime" \
        --max-positions "$positions" --workers 2 --cache "$work/reference.sqlite" \
        --json "$work/$run.json" --log "$work/$run.log" "$@" > "$work/$run.txt" 2> "$work/$run.err"
    cat "$work/$run.txt"
}

personality personality "${default_leave_out[@]}"
personality empty "${parts[@]}" "${default_leave_out[@]}"
evaluate base --engine "personality: $work/personality/ostrimel_uci" --engine "empty: $work/empty/ostrimel_uci" \
    --engine "bare: $engine"

# Three personalities at a time, each less one part; then the default's
# left-out parts put back, one at a time.
variants=()
for part in "${parts[@]}"; do
    personality "no_$part" "$part" "${default_leave_out[@]}"
    variants+=("no_$part")
done
for part in "${default_leave_out[@]}"; do
    others=()
    for other in "${default_leave_out[@]}"; do [[ $other == "$part" ]] || others+=("$other"); done
    personality "with_$part" "${others[@]}"
    variants+=("with_$part")
done
batch=0
for ((i = 0; i < ${#variants[@]}; i += 3)); do
    engines=()
    for variant in "${variants[@]:i:3}"; do engines+=(--engine "$variant: $work/$variant/ostrimel_uci"); done
    evaluate "variants_$((++batch))" "${engines[@]}"
done
