#include "learn/learner.h"

#include <algorithm>

#include "knowledge/personality_db.h"

namespace ostrimel::learn {

Alternatives legal_alternatives(const chess::Board& board, chess::Move) {
    const chess::MoveList moves = board.legal_moves();
    return {{moves.begin(), moves.end()}, {}, std::nullopt, 0};
}

Learner::Learner(LearnOptions options, AlternativeSource alternatives)
    : options_(std::move(options)),
      alternatives_(std::move(alternatives)),
      opening_(options_.book_max_ply),
      rules_(options_.book_max_ply, options_.min_rule_count),
      themes_(options_.themes) {}

void Learner::add_game(const GameRecord& game) {
    ++games_;
    for (const Ply& ply : game.plies) {
        if (!game.is_player_move(ply)) continue;
        Alternatives alt = alternatives_(ply.before, ply.move);
        if (std::find(alt.moves.begin(), alt.moves.end(), ply.move) == alt.moves.end()) {
            alt.moves.push_back(ply.move);
            if (!alt.evals.empty()) {
                if (alt.played_eval) alt.evals.push_back(*alt.played_eval);
                else alt.evals.clear();  // an unknown evaluation would make the lists disagree
            }
        }
        const PlayerMove pm{game, ply, alt.moves, alt.evals, alt.played_eval, alt.engine_lines};
        opening_.add(pm);
        player_moves_.add(pm);
        patterns_.add(pm);
        rules_.add(pm);
        formula_.add(pm);
        pawn_index_.add(pm);
        harmonics_.add(pm);
        ++positions_;
    }
    themes_.add_game(game);
}

// Without evaluations only the parts that need none are learned; the
// members that need them are left out, so their readers' defaults hold.
Json Learner::enhanced_formula() const {
    Json doc{{"player_name", options_.player_key}, {"positions_analyzed", positions_}};
    if (formula_.positions() > 0) {
        doc["position_adaptive"] = formula_.position_adaptive();
        doc["rank_tolerance"] = formula_.rank_tolerance();
        doc["complexity"] = formula_.complexity();
    }
    doc["harmonics_weights"] = harmonics_.weights();
    if (formula_.positions() > 0) {
        doc["avg_sacrifice"] = formula_.avg_sacrifice();
        doc["neither_rate"] = formula_.neither_rate();
    }
    doc["quiet_move_pref"] = rules_.quiet_move_pref();
    return doc;
}

Json Learner::decision_formula() const {
    Json doc = Json::object();
    if (formula_.positions() > 0) {
        doc["position_adaptive"] = formula_.position_adaptive();
        doc["complexity"] = formula_.complexity();
    }
    doc["harmonics_weights"] = harmonics_.weights();
    return doc;
}

DatabaseContent Learner::database_content() const {
    DatabaseContent content;
    content.config = {
        {"enhanced_formula", enhanced_formula().dump()},
        {"causality", themes_.causality_document().dump()},
        {"patterns", patterns_.document().dump()},
        {"sequences", player_moves_.sequences_document().dump()},
        {"style_rules", rules_.style_rules().dump()},
        {"db_style_rules", rules_.db_style_rules().dump()},
        {"comprehensive_style", rules_.comprehensive_style().dump()},
        {"decision_formula", decision_formula().dump()},
    };
    content.opening_book_max_ply = opening_.max_ply();
    content.opening_book = opening_.rows();
    content.player_moves = player_moves_.rows();
    content.plans = themes_.plan_rows();
    return content;
}

void Learner::write_personality(const std::filesystem::path& directory) const {
    std::filesystem::create_directories(directory);
    write_database(directory / knowledge::DATABASE_FILE_NAME, database_content());
    write_json(directory / (options_.player_key + "_fixed_harmonics.json"), harmonics_.document(options_.player_key));
    write_polyglot(directory / (options_.player_key + "_opening.bin"), opening_.polyglot_entries());
    write_pawn_index(directory / (options_.player_key + "_pawn_index.npz"), pawn_index_);
}

}  // namespace ostrimel::learn
