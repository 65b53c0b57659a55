#!/usr/bin/env bash
# Calibration of the strength setting: the built engine at UCI_Elo E against
# the analysis engine's own limited strength (UCI_LimitStrength, UCI_Elo E),
# one match per E given (default 1500 2000 2500), each opening of the book
# played twice with colours swapped. The figures go to standard output, the
# games to strength_E.pgn. Environment: TC (default 5+0.05), OPENINGS (35,
# so 70 games), JOBS (games at once, default 1), BOOK, STOCKFISH, OUT (the
# folder of the games and logs, default the current one).
set -euo pipefail
out=$(realpath "${OUT:-.}")
cd "$(dirname "$0")/.."
tc=${TC:-5+0.05}
openings=${OPENINGS:-35}
jobs=${JOBS:-1}
book=${BOOK:-../shared/data/books/gnuchess-book/book.bin}
stockfish=${STOCKFISH:-/usr/games/stockfish}
ratings=("$@")
((${#ratings[@]})) || ratings=(1500 2000 2500)
for elo in "${ratings[@]}"; do
  build/ostrimel_eval match --tc "$tc" --openings "$openings" --plies 8 --seed "$elo" -j "$jobs" --book "$book" \
    --engine "ostrimel: build/ostrimel_uci | UCI_LimitStrength=true | UCI_Elo=$elo" \
    --engine "stockfish: $stockfish | UCI_LimitStrength=true | UCI_Elo=$elo" \
    --pgn-out "$out/strength_$elo.pgn" --log "$out/strength_$elo.log"
done
