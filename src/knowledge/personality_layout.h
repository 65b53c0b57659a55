// The personality's data contract: the files of a data directory, the
// tables of the personality database, the keys of its config documents and
// the members the readers look for. The data builder writes exactly this
// and every reader, benchmark and fuzz target reads it from here.
//
// docs/database.md describes the same layout for people.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "positional/causality_matcher.h"

namespace ostrimel::knowledge::layout {

// --- files ---------------------------------------------------------------------

// The data directory beside the engine's executable.
inline constexpr std::string_view DATA_DIR = "data";
// The personality database, relative to the data directory.
inline constexpr std::string_view DATABASE_FILE = "ostrimel.db";
// The file name stem of the other files unless the builder is told another
// one; the engine finds its Polyglot books under this stem whatever its
// database is called.
inline constexpr std::string_view DEFAULT_PLAYER_KEY = "ostrimel";

// The personal move model of a fitted personality, in its folder.
inline constexpr std::string_view PERSONAL_MOVE_MODEL_FILE = "ostrimel_moves.model";
// The masters' move model that every personality may read, shipped once,
// relative to the engine's folder (beside data/).
inline constexpr std::string_view MASTERS_MOVE_MODEL_FILE = "models/masters.model";

// File names relative to the data directory, by the player key.
inline std::string fixed_harmonics_file(std::string_view player_key) {
    return std::string(player_key) + "_fixed_harmonics.json";
}
inline std::string opening_book_file(std::string_view player_key) { return std::string(player_key) + "_opening.bin"; }
// A longer book of the whole career, looked for when there is no opening book.
inline std::string career_book_file(std::string_view player_key) {
    return std::string(player_key) + "_full_career.bin";
}
inline std::string pawn_index_file(std::string_view player_key) { return std::string(player_key) + "_pawn_index.npz"; }

// The arrays of the pawn index: the mover's pawns, the opponent's pawns (both
// in the mover's orientation) and the destination square of each pawn move.
namespace pawn_index {
inline constexpr std::string_view OWN_PAWNS = "hi";
inline constexpr std::string_view ENEMY_PAWNS = "lo";
inline constexpr std::string_view DESTINATIONS = "dests";
}  // namespace pawn_index

// --- the database ----------------------------------------------------------------

// The tables and indexes, as the data builder writes them and the lookups
// expect them.
inline constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE config (key TEXT PRIMARY KEY, value_json TEXT NOT NULL);
CREATE TABLE metadata (key TEXT PRIMARY KEY, value);
CREATE TABLE opening_book (fen TEXT PRIMARY KEY, moves_json TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE player_moves (fen_hash TEXT PRIMARY KEY, moves_json TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE strategic_plans (id INTEGER PRIMARY KEY, structure_hash TEXT NOT NULL,
    pawn_hash TEXT NOT NULL, pawn_structure TEXT NOT NULL, plan_json TEXT NOT NULL);
CREATE INDEX idx_strategic_plans_structure_hash ON strategic_plans (structure_hash);
CREATE INDEX idx_strategic_plans_pawn_hash ON strategic_plans (pawn_hash);
CREATE INDEX idx_strategic_plans_pawn_structure ON strategic_plans (pawn_structure);
)sql";

// metadata: the plies of a game the opening table was built from.
inline constexpr std::string_view OPENING_BOOK_MAX_PLY = "opening_book_max_ply";
inline constexpr int DEFAULT_OPENING_BOOK_MAX_PLY = 32;
// metadata: the player the games were learned for, as the builder was told.
inline constexpr std::string_view PLAYER = "player";

// The tables a personality can be written without (with the config
// documents, the fixed-harmonics profile and the pawn index).
inline constexpr std::string_view OPENING_BOOK_TABLE = "opening_book";
inline constexpr std::string_view PLAYER_MOVES_TABLE = "player_moves";
inline constexpr std::string_view STRATEGIC_PLANS_TABLE = "strategic_plans";

// --- config documents, by their key in the config table -------------------------

namespace doc {
inline constexpr std::string_view ENHANCED_FORMULA = "enhanced_formula";
inline constexpr std::string_view CAUSALITY = "causality";
inline constexpr std::string_view PATTERNS = "patterns";
inline constexpr std::string_view SEQUENCES = "sequences";
inline constexpr std::string_view STYLE_RULES = "style_rules";
inline constexpr std::string_view DB_STYLE_RULES = "db_style_rules";
inline constexpr std::string_view COMPREHENSIVE_STYLE = "comprehensive_style";
inline constexpr std::string_view DECISION_FORMULA = "decision_formula";
// Optional: the choice fitted to the player's moves (style/fitted_model.h);
// without it the engine chooses the hand-set way.
inline constexpr std::string_view FITTED_DECISION = "fitted_decision";
}  // namespace doc

// In the order the data builder writes them.
inline constexpr std::array<std::string_view, 8> CONFIG_DOCUMENTS = {
    doc::ENHANCED_FORMULA, doc::CAUSALITY,           doc::PATTERNS,         doc::SEQUENCES, doc::STYLE_RULES,
    doc::DB_STYLE_RULES,   doc::COMPREHENSIVE_STYLE, doc::DECISION_FORMULA,
};

// The parts besides the config documents that a personality can leave out.
inline constexpr std::string_view FIXED_HARMONICS_PART = "fixed_harmonics";
inline constexpr std::string_view PAWN_INDEX_PART = "pawn_index";

// --- members of the documents ------------------------------------------------------

// patterns: frequency tables of piece destinations (by piece letter, then
// square), of move types by phase, and of move types over all phases.
namespace patterns {
inline constexpr std::string_view PIECE_SQUARES = "piece_squares";
inline constexpr std::string_view MOVE_TYPES_BY_PHASE = "move_types_by_phase";
inline constexpr std::string_view MOVE_TYPES = "move_types";
}  // namespace patterns

// sequences: a list (or an object holding it) of positions and the move played.
namespace sequences {
inline constexpr std::string_view LIST = "sequences";
inline constexpr std::string_view FEN = "fen";
inline constexpr std::string_view PLAYER_MOVE = "player_move";
}  // namespace sequences

// style_rules, db_style_rules: a mapping (or an object holding it) from a
// move attribute, or TYPE_PREFIX and a primary type, to a rule: a number or
// an object of these members.
namespace rules {
inline constexpr std::string_view LIST = "rules";
inline constexpr std::string_view TYPE_PREFIX = "type_";
inline constexpr std::string_view BOOST = "boost";
inline constexpr std::string_view RATIO = "ratio";
inline constexpr std::string_view COUNT = "count";
}  // namespace rules

// comprehensive_style: rules by situation key, and rules for any situation
// (under GLOBAL_RULES, or under rules::LIST in older documents).
namespace comprehensive {
inline constexpr std::string_view CONDITIONAL_RULES = "conditional_rules";
inline constexpr std::string_view GLOBAL_RULES = "global_rules";
}  // namespace comprehensive

// enhanced_formula and decision_formula.
namespace formula {
inline constexpr std::string_view PLAYER_NAME = "player_name";
inline constexpr std::string_view POSITIONS_ANALYZED = "positions_analyzed";
inline constexpr std::string_view POSITION_ADAPTIVE = "position_adaptive";
inline constexpr std::string_view WHEN_WINNING_BIG = "when_winning_big";
inline constexpr std::string_view WHEN_WINNING = "when_winning";
inline constexpr std::string_view WHEN_EQUAL = "when_equal";
inline constexpr std::string_view WHEN_LOSING = "when_losing";
inline constexpr std::string_view WHEN_LOSING_BIG = "when_losing_big";
inline constexpr std::string_view RANK_TOLERANCE = "rank_tolerance";
inline constexpr std::string_view ENGINE_DISAGREEMENT = "engine_disagreement";
inline constexpr std::string_view COMPLEXITY = "complexity";
inline constexpr std::string_view DEVIATION_RATE_COMPLEX = "deviation_rate_complex";
inline constexpr std::string_view DEVIATION_RATE_SIMPLE = "deviation_rate_simple";
inline constexpr std::string_view COMPLEXITY_MULTIPLIER = "complexity_multiplier";
inline constexpr std::string_view HARMONICS_WEIGHTS = "harmonics_weights";
inline constexpr std::string_view AVG_SACRIFICE = "avg_sacrifice";
inline constexpr std::string_view NEITHER_RATE = "neither_rate";
inline constexpr std::string_view QUIET_MOVE_PREF = "quiet_move_pref";
}  // namespace formula

// causality: the learned links between themes and how often each theme was
// seen. Its reader sits in the analysis layer, below this one, so the
// members are named beside it.
namespace causality = positional::causality_document;

// The fixed-harmonics profile file: signed tendencies by metric name.
namespace fixed_harmonics {
inline constexpr std::string_view PLAYER = "player";
inline constexpr std::string_view POSITIONS = "positions";
inline constexpr std::string_view TENDENCIES = "harmonic_tendencies_signed";
}  // namespace fixed_harmonics

// opening_book rows: moves_json maps a SAN to these members.
namespace book_move {
inline constexpr std::string_view FREQUENCY = "frequency";
inline constexpr std::string_view MOVE_UCI = "move_uci";
}  // namespace book_move

// player_moves rows: moves_json is a list of these objects.
namespace player_move {
inline constexpr std::string_view MOVE_SAN = "move_san";
inline constexpr std::string_view FREQUENCY = "frequency";
}  // namespace player_move

// strategic_plans rows: plan_json is one plan record.
namespace plan {
inline constexpr std::string_view NAME = "name";
inline constexpr std::string_view THEMES = "themes";
inline constexpr std::string_view THEME = "theme";
inline constexpr std::string_view SQUARES = "squares";
inline constexpr std::string_view PRIMARY_PIECE = "primary_piece";
inline constexpr std::string_view TRIGGER_CONDITIONS = "trigger_conditions";
inline constexpr std::string_view MOBILITY_RATIO = "mobility_ratio";
inline constexpr std::string_view PIECE_COUNT = "piece_count";
inline constexpr std::string_view SUCCESS_RATING = "success_rating";
inline constexpr std::string_view PLAN_OUTCOME = "plan_outcome";
inline constexpr std::string_view PIECE_COUNT_AT_START = "piece_count_at_start";
inline constexpr std::string_view OPPONENT_CONTEXT = "opponent_context";
inline constexpr std::string_view WEAKNESSES = "weaknesses";
inline constexpr std::string_view KING_SIDE = "king_side";
inline constexpr std::string_view HAS_BISHOP_PAIR = "has_bishop_pair";
inline constexpr std::string_view HAS_FIANCHETTO = "has_fianchetto";
inline constexpr std::string_view ACHIEVEMENT_MOVE = "achievement_move";
inline constexpr std::string_view ACHIEVEMENT = "achievement";
inline constexpr std::string_view COLLABORATIONS = "collaborations";
inline constexpr std::string_view CONVERGENCE_SQUARES = "convergence_squares";
inline constexpr std::string_view PIECES = "pieces";
inline constexpr std::string_view EVAL_GAIN = "eval_gain";
}  // namespace plan

}  // namespace ostrimel::knowledge::layout
