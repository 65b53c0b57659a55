// libFuzzer target: the plan, collaboration and plan-theme terms of the
// candidate score on plan records of arbitrary text, for every legal move of
// a few positions. A record may be refused only with MalformedDocument; any
// other exception, or a crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "chess/board.h"
#include "handset/candidate_scoring.h"
#include "handset/plan_view.h"
#include "knowledge/errors.h"

namespace {

using namespace ostrimel;

constexpr std::string_view POSITIONS[] = {
    chess::STARTING_FEN,
    "4k3/pppp4/8/8/7P/2N5/PPPP4/R3K3 w - - 0 20",
    "r1b2rk1/pp1nqppp/2p5/4p3/2BP4/2R1PN2/PP3PPP/3Q1RK1 b - - 0 18",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    knowledge::Json record = knowledge::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded()) return 0;
    const std::vector<knowledge::ScoredPlan> plans{{record, 0.5}, {record, 0.9}};
    try {
        for (const auto fen : POSITIONS) {
            const chess::Board board = chess::Board::from_fen_or_throw(fen);
            for (const chess::Move move : board.legal_moves()) {
                const auto [score, reason] =
                    handset::CandidateScoring::score_plan_cached(board, move, board.turn(), plans);
                const double collaboration =
                    handset::CandidateScoring::score_collaboration(board, move, board.turn(), plans);
                const double themes =
                    handset::CandidateScoring::score_strategic_plan_multi_theme(board, move, board.turn(), plans);
                if (score < 0.5 || score > 1.0 || collaboration < 0 || collaboration > 0.12 || themes < 0 ||
                    themes > 0.15)
                    std::abort();
            }
        }
    } catch (const knowledge::MalformedDocument&) {
        // The documented refusal of a record of the wrong form.
    }
    return 0;
}
