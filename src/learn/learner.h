// The learning step: the player's games in, the personality's files out.
//
// The Learner takes games one at a time and keeps only counts between them;
// write_personality then turns the counts into the data directory the engine
// loads: "ostrimel.db", "ostrimel_fixed_harmonics.json",
// "ostrimel_opening.bin" and "ostrimel_pawn_index.npz".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "knowledge/personality_layout.h"
#include "learn/formula_stats.h"
#include "learn/games.h"
#include "learn/opening_stats.h"
#include "learn/pattern_stats.h"
#include "learn/pawn_index.h"
#include "learn/player_move_stats.h"
#include "learn/rule_stats.h"
#include "learn/theme_stats.h"
#include "learn/writers.h"

namespace ostrimel::learn {

struct LearnOptions {
    std::string player;  // as matched against the White and Black tags
    std::string player_key =
        std::string(knowledge::layout::DEFAULT_PLAYER_KEY);  // the file name stem the engine looks for
    int book_max_ply = 32;                                   // plies of a game that go into the opening table and book
    int min_rule_count = 5;                                  // player moves that must carry a label for a rule
    ThemeOptions themes;
    // Parts of the personality not written (see personality_parts), to
    // measure what each part does for the engine's play.
    std::set<std::string> left_out;
};

// The parts a personality can be written without: the config documents by
// their keys, the "opening_book", "player_moves" and "strategic_plans"
// tables, and the "fixed_harmonics" and "pawn_index" files. The opening
// book part is both the table and the Polyglot book.
const std::vector<std::string>& personality_parts();

// What a position offered besides the played move: the legal moves, or the
// analysis engine's lines with their evaluations (see PlayerMove).
struct Alternatives {
    std::vector<chess::Move> moves;
    std::vector<int> evals;
    std::optional<int> played_eval;
    int engine_lines = 0;
};
// The played move is added by the learner when missing.
using AlternativeSource = std::function<Alternatives(const Ply& ply)>;
Alternatives legal_alternatives(const Ply& ply);

class Learner {
public:
    explicit Learner(LearnOptions options, AlternativeSource alternatives = legal_alternatives);

    void add_game(const GameRecord& game);

    long games() const { return games_; }
    long positions() const { return positions_; }

    DatabaseContent database_content() const;
    Json enhanced_formula() const;
    Json decision_formula() const;

    // Writes the four files into `directory` (created when missing) as one
    // replacement of the folder (see StagedFolder): other entries of the
    // folder are kept, the file of a part left out is removed, so no stale
    // one is loaded, and a run that fails midway leaves the folder as it was.
    void write_personality(const std::filesystem::path& directory) const;
    // The names of the folder's entries write_personality replaces: an
    // input of that name in the folder would be lost.
    static std::set<std::string> replaced_names(const std::string& player_key);
    // The choice fitted to the player's moves (learn/fitting.h), written as
    // one more config document.
    void set_fitted_decision(std::string document) { fitted_decision_ = std::move(document); }

private:
    bool writes(std::string_view part) const { return !options_.left_out.contains(std::string(part)); }

    LearnOptions options_;
    AlternativeSource alternatives_;
    std::optional<std::string> fitted_decision_;
    long games_ = 0;
    long positions_ = 0;
    OpeningStats opening_;
    PlayerMoveStats player_moves_;
    PatternStats patterns_;
    RuleStats rules_;
    FormulaStats formula_;
    PawnIndex pawn_index_;
    HarmonicsStats harmonics_;
    ThemeStats themes_;
};

}  // namespace ostrimel::learn
