/*
 * Feeds the player's moves to a set of collectors and writes what they gathered as a personality
 * folder. For each of his moves the alternatives source gives the candidates, the played move is
 * added when it is not among them, and the collectors all get the same view; the themes get the
 * game as a whole once its moves are done. The documents and tables are built from the collectors'
 * state at the time of the call, so the games have to be added before anything is written.
 */
#include "learn/learner.h"

#include <algorithm>

#include "knowledge/personality_layout.h"
#include "learn/output_folder.h"

namespace ostrimel::learn {

namespace layout = knowledge::layout;

// The empty evaluation list and the zero engine lines mark the position as one without analysis.
Alternatives legal_alternatives(const Ply& ply) {
    const chess::MoveList moves = ply.before.legal_moves();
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
        Alternatives alt = alternatives_(ply);
        // The collectors compare the played move with its alternatives, so it has to be in the
        // list even when the engine did not name it.
        if (std::find(alt.moves.begin(), alt.moves.end(), ply.move) == alt.moves.end()) {
            // Appended at the end, so the engine's moves keep their ranks: after 10 lines it
            // stands eleventh, while engine_lines stays 10.
            alt.moves.push_back(ply.move);
            if (!alt.evals.empty()) {
                if (alt.played_eval)
                    alt.evals.push_back(*alt.played_eval);
                else
                    alt.evals.clear();  // an unknown evaluation would make the lists disagree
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
        // One entry for each of his moves, known or not, so the list runs in step with his moves
        // in the game. The first evaluation is that of the engine's first line; if the list was
        // cleared above, it is empty here as well.
        evals.push_back({alt.evals.empty() ? std::nullopt : std::optional(alt.evals.front()), alt.played_eval});
    }
    themes_.add_game(game, evals);
}

// Without evaluations only the parts that need none are learned; the
// members that need them are left out, so their readers' defaults hold.
Json Learner::enhanced_formula() const {
    namespace f = layout::formula;
    Json doc{{f::PLAYER_NAME, options_.player_key}, {f::POSITIONS_ANALYZED, positions_}};
    // This counts only the positions that had evaluations, so it can be 0 while positions_ is not.
    if (formula_.positions() > 0) {
        doc[f::POSITION_ADAPTIVE] = formula_.position_adaptive();
        doc[f::RANK_TOLERANCE] = formula_.rank_tolerance();
        doc[f::COMPLEXITY] = formula_.complexity();
    }
    doc[f::HARMONICS_WEIGHTS] = harmonics_.weights();
    if (formula_.positions() > 0) {
        doc[f::AVG_SACRIFICE] = formula_.avg_sacrifice();
        doc[f::NEITHER_RATE] = formula_.neither_rate();
    }
    doc[f::QUIET_MOVE_PREF] = rules_.quiet_move_pref();
    return doc;
}

// A smaller document from the same collectors as the enhanced formula, so the members they share
// always hold the same values.
Json Learner::decision_formula() const {
    namespace f = layout::formula;
    Json doc = Json::object();
    if (formula_.positions() > 0) {
        doc[f::POSITION_ADAPTIVE] = formula_.position_adaptive();
        doc[f::COMPLEXITY] = formula_.complexity();
    }
    doc[f::HARMONICS_WEIGHTS] = harmonics_.weights();
    return doc;
}

// The names by which parts can be chosen: the configuration documents first, then the tables and
// the separate files. The list is built on the first call and lives until the program ends, so the
// reference can be kept.
const std::vector<std::string>& personality_parts() {
    static const std::vector<std::string> PARTS = [] {
        std::vector<std::string> names(layout::CONFIG_DOCUMENTS.begin(), layout::CONFIG_DOCUMENTS.end());
        for (const std::string_view part :
             {layout::OPENING_BOOK_TABLE, layout::PLAYER_MOVES_TABLE, layout::STRATEGIC_PLANS_TABLE,
              layout::FIXED_HARMONICS_PART, layout::PAWN_INDEX_PART})
            names.emplace_back(part);
        return names;
    }();
    return PARTS;
}

DatabaseContent Learner::database_content() const {
    DatabaseContent content;
    // Every document is built, and the choice of parts is applied only when they are copied into
    // the content below.
    const std::pair<std::string_view, Json> documents[] = {
        {layout::doc::ENHANCED_FORMULA, enhanced_formula()},
        {layout::doc::CAUSALITY, themes_.causality_document()},
        {layout::doc::PATTERNS, patterns_.document()},
        {layout::doc::SEQUENCES, player_moves_.sequences_document()},
        {layout::doc::STYLE_RULES, rules_.style_rules()},
        {layout::doc::DB_STYLE_RULES, rules_.db_style_rules()},
        {layout::doc::COMPREHENSIVE_STYLE, rules_.comprehensive_style()},
        {layout::doc::DECISION_FORMULA, decision_formula()},
    };
    for (const auto& [key, document] : documents)
        if (writes(key)) content.config.emplace(key, document.dump());
    // Stored whenever it has been set, whichever parts were chosen, and as it stands, without the
    // dump the other documents go through.
    if (fitted_decision_) content.config.emplace(layout::doc::FITTED_DECISION, *fitted_decision_);
    // The book's depth and the player's name are set even when the tables themselves are left out.
    content.opening_book_max_ply = opening_.max_ply();
    content.player = options_.player;
    if (writes(layout::OPENING_BOOK_TABLE)) content.opening_book = opening_.rows();
    if (writes(layout::PLAYER_MOVES_TABLE)) content.player_moves = player_moves_.rows();
    if (writes(layout::STRATEGIC_PLANS_TABLE)) content.plans = themes_.plan_rows();
    return content;
}

// The database is written whatever the choice of parts, since a part left out only leaves its rows
// or documents empty; the other files are written only when chosen.
void Learner::write_personality(const std::filesystem::path& directory) const {
    StagedFolder staged(directory);
    const std::filesystem::path& out = staged.path();
    write_database(out / layout::DATABASE_FILE, database_content());
    const std::string& key = options_.player_key;
    if (writes(layout::FIXED_HARMONICS_PART))
        write_json(out / layout::fixed_harmonics_file(key), harmonics_.document(key));
    if (writes(layout::OPENING_BOOK_TABLE))
        write_polyglot(out / layout::opening_book_file(key), opening_.polyglot_entries());
    if (writes(layout::PAWN_INDEX_PART)) write_pawn_index(out / layout::pawn_index_file(key), pawn_index_);
    // Comes after the last file is written: an exception from any step above leaves the function
    // before the commit is reached.
    staged.commit(replaced_names(key));
}

std::set<std::string> Learner::replaced_names(const std::string& player_key) {
    // The files of parts left out are not carried over either, so no stale
    // one is loaded; nor is any journal an old database left.
    const std::string db(layout::DATABASE_FILE);
    // SQLite looks for its journal, wal and shm files by the database's name, so one left from an
    // old database could be applied to the new one.
    return {db,
            db + "-journal",
            db + "-wal",
            db + "-shm",
            layout::fixed_harmonics_file(player_key),
            layout::opening_book_file(player_key),
            layout::pawn_index_file(player_key)};
}

}  // namespace ostrimel::learn
