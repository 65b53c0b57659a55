// The JSON documents of the personality database, as the enhanced formula
// and the rule scorers read them: any text gives a formula and scorers that
// answer without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chess/board.h"
#include "handset/enhanced_formula.h"
#include "handset/scorers.h"
#include "platform/json_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrimel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto formula = handset::EnhancedFormulaScorer::from_json_string(text);
    static_cast<void>(formula.get_harmonics_weights());

    // Through the reader every stored document goes through.
    auto read = read_json<handset::Json>(text);
    if (!read.document) return 0;
    const handset::Json& document = *read.document;
    static const chess::Board board;
    static const chess::Move e4 = *board.parse_uci("e2e4").move;
    static const chess::Move d4 = *board.parse_uci("d2d4").move;
    const handset::RulesScorer rules(document, document);
    static_cast<void>(rules.score_move(board, e4));
    const handset::ComprehensiveScorer comprehensive(document, document);
    static_cast<void>(comprehensive.score_move(board, e4, d4));
    const handset::DecisionFormulaScorer decision(document);
    static_cast<void>(decision.get_acceptable_threshold(150, 30));
    static_cast<void>(decision.get_complexity_factor(30));
    return 0;
}
