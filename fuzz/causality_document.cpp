// The causality document comes from the personality database: any text must
// give a matcher or no matcher with the ERROR line, never a crash. A matcher
// that loads is also asked for its chains and a score on the start position.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chess/board.h"
#include "positional/causality_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto matcher = ostrimel::positional::CausalityMatcher::from_json_string("ostrimel", text);
    if (matcher) {
        const ostrimel::chess::Board board;
        const auto targets = matcher->find_chain_targets({"battery_formation", "knight_maneuver"});
        (void)targets;
        (void)matcher->score_move_causality(board, *board.parse_uci("g1f3").move);
    }
    return 0;
}
