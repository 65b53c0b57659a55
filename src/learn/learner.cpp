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
    std::vector<ThemeStats::MoveEvals> evals;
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
        evals.push_back({alt.evals.empty() ? std::nullopt : std::optional(alt.evals.front()), alt.played_eval});
    }
    themes_.add_game(game, evals);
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

const std::vector<std::string>& personality_parts() {
    static const std::vector<std::string> parts = {
        "enhanced_formula", "causality",           "patterns",         "sequences",    "style_rules",
        "db_style_rules",   "comprehensive_style", "decision_formula", "opening_book", "player_moves",
        "strategic_plans",  "fixed_harmonics",     "pawn_index"};
    return parts;
}

DatabaseContent Learner::database_content() const {
    DatabaseContent content;
    const std::pair<const char*, Json> documents[] = {
        {"enhanced_formula", enhanced_formula()},
        {"causality", themes_.causality_document()},
        {"patterns", patterns_.document()},
        {"sequences", player_moves_.sequences_document()},
        {"style_rules", rules_.style_rules()},
        {"db_style_rules", rules_.db_style_rules()},
        {"comprehensive_style", rules_.comprehensive_style()},
        {"decision_formula", decision_formula()},
    };
    for (const auto& [key, document] : documents)
        if (writes(key)) content.config.emplace(key, document.dump());
    content.opening_book_max_ply = opening_.max_ply();
    if (writes("opening_book")) content.opening_book = opening_.rows();
    if (writes("player_moves")) content.player_moves = player_moves_.rows();
    if (writes("strategic_plans")) content.plans = themes_.plan_rows();
    return content;
}

void Learner::write_personality(const std::filesystem::path& directory) const {
    std::filesystem::create_directories(directory);
    write_database(directory / knowledge::DATABASE_FILE_NAME, database_content());
    const auto file = [&](const std::string& part, const char* suffix, const auto& write) {
        const auto path = directory / (options_.player_key + suffix);
        if (writes(part))
            write(path);
        else
            std::filesystem::remove(path);
    };
    file("fixed_harmonics", "_fixed_harmonics.json",
         [&](const auto& path) { write_json(path, harmonics_.document(options_.player_key)); });
    file("opening_book", "_opening.bin", [&](const auto& path) { write_polyglot(path, opening_.polyglot_entries()); });
    file("pawn_index", "_pawn_index.npz", [&](const auto& path) { write_pawn_index(path, pawn_index_); });
}

}  // namespace ostrimel::learn
