// One candidate scoring call with ten candidates over middlegame positions of
// real master games, with a personality of realistic size built into a
// temporary SQLite file: style rules for every move attribute, situation
// rules, piece-square patterns, thousands of player moves, a few thousand
// plans (twenty of which fit each position), causal links and a fixed
// harmonics profile. Beside it, the same call without personality data and
// the harmonics analysis alone, which the call needs eleven times.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "chess/board.h"
#include "chess/pgn.h"
#include "handset/candidate_scoring.h"
#include "handset/enhanced_formula.h"
#include "handset/fixed_harmonics.h"
#include "handset/personality.h"
#include "handset/scorers.h"
#include "knowledge/matchers.h"
#include "knowledge/personality_db.h"
#include "knowledge/personality_layout.h"
#include "plans/plan_memory.h"
#include "platform/sqlite.h"
#include "positional/causality_matcher.h"
#include "positional/classifiers.h"
#include "positional/harmonics.h"

namespace {

using namespace ostrimel;
using chess::Board;
using knowledge::Json;
namespace layout = knowledge::layout;

constexpr const char* PIECE_LETTERS[] = {"P", "N", "B", "R", "Q", "K"};
constexpr const char* MOVE_TYPES[] = {"capture_check",    "check",      "capture",     "castling",
                                      "pawn_push_double", "pawn_push",  "knight_move", "bishop_move",
                                      "rook_move",        "queen_move", "king_move"};
constexpr const char* CAUSAL_THEMES[] = {
    "battery_formation",   "blockade",        "centralization",      "color_complex_attack", "doubled_rooks",
    "file_control",        "king_attack",     "knight_maneuver",     "minority_attack",      "outpost_occupation",
    "passed_pawn_advance", "pawn_storm",      "piece_harmony",       "piece_regrouping",     "prophylaxis",
    "rook_lift",           "space_advantage", "passed_pawn_creation"};
constexpr const char* PLAN_THEMES[] = {
    "passed_pawn_advance", "passed_pawn_creation", "outpost_occupation", "king_attack",
    "minority_attack",     "trade_down",           "blockade",           "prophylaxis"};

// The two vectors are parallel: sans[i] is the move played from positions[i]. Both are filled
// before the move is made, so positions[0] is the starting position and the two have equal length.
struct Game {
    std::vector<Board> positions;   // after each move
    std::vector<std::string> sans;  // the move played from each position but the last
};

// Games of the masters in shared data; no games without it.
std::vector<Game> load_games(int per_file) {
    const auto dir = std::filesystem::path(OSTRIMEL_SOURCE_DIR) / ".." / "shared" / "data" / "pgn" / "masters";
    std::vector<Game> games;
    std::error_code ec;
    // With the error code, a missing directory gives an empty loop instead of an exception, and
    // the callers then work with no games.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path());
        chess::PgnReader reader(in);
        for (int n = 0; n < per_file; ++n) {
            const auto pgn = reader.next();
            if (!pgn) break;
            Game game;
            Board board;
            for (const std::string& san : pgn->moves) {
                const chess::MoveParse move = board.parse_san(san);
                // A move that cannot be parsed ends this game, but the moves before it are kept.
                if (!move) break;
                // Rebuilding the board from its FEN stores the position alone, without the moves
                // that led to it.
                game.positions.push_back(Board::from_fen_or_throw(board.fen()));
                // Writes the move in the board's own notation, so the stored text does not depend
                // on how the PGN file spelled it.
                game.sans.push_back(board.san(*move.move));
                board.push(*move.move);
            }
            games.push_back(std::move(game));
        }
    }
    return games;
}

// Middlegame positions (move 16 to 40) with at least ten legal moves.
std::vector<Board> bench_positions(const std::vector<Game>& games) {
    // Indexes 30, 37 and so on up to 79 give at most eight positions a game, and the odd step
    // alternates the side to move. Index 30 is the position before White's 16th move.
    std::vector<Board> out;
    for (const Game& game : games)
        for (std::size_t i = 30; i < game.positions.size() && i < 80; i += 7)
            if (game.positions[i].legal_moves().size() >= 10) out.push_back(game.positions[i]);
    // Guarantees at least one position, which the benchmark loops rely on when they read index 0
    // before any check.
    if (out.empty()) {
        std::fprintf(stderr, "shared data not present: using one fixed middlegame\n");
        out.push_back(Board::from_fen_or_throw("r1b2rk1/pp1nqppp/2p5/4p3/2BP4/2R1PN2/PP3PPP/3Q1RK1 w - - 0 18"));
    }
    // Keeps the first 64, so eight long games can fill the whole set and later games only add to
    // the personality data.
    if (out.size() > 64) out.resize(64);
    return out;
}

// Attributes get an object with a ratio and a count, while the primary types get a bare ratio
// under a "type_" key. A ratio from 0.6 to 1.8 turns into a count from about 60 to 180.
Json style_rules(std::mt19937& rng) {
    std::uniform_real_distribution<double> ratio(0.6, 1.8);
    Json rules = Json::object();
    for (const auto attribute : positional::MOVE_ATTRIBUTES)
        rules[std::string(attribute)] = {{layout::rules::RATIO, ratio(rng)},
                                         {layout::rules::COUNT, static_cast<int>(ratio(rng) * 100)}};
    for (const auto type : positional::PRIMARY_TYPES) rules["type_" + std::string(type)] = ratio(rng);
    return rules;
}

Json comprehensive_rules(const std::vector<Game>& games, std::mt19937& rng) {
    std::uniform_real_distribution<double> boost(-0.1, 0.2);
    Json conditional = Json::object();
    for (const Game& game : games)
        for (std::size_t i = 0; i < game.positions.size(); i += 5) {
            // Positions with the same situation key share one entry, so their rules add up instead
            // of replacing each other. Every fifth position is used, which includes indexes 30 and
            // 65 of the benchmark's choice, so those find rules under their own key.
            Json& rules = conditional[positional::make_situation_key(game.positions[i])];
            // Eight draws give at most eight attributes; one drawn again just overwrites its
            // boost.
            for (int k = 0; k < 8; ++k)
                rules[std::string(positional::MOVE_ATTRIBUTES[rng() % positional::MOVE_ATTRIBUTES.size()])] = {
                    {layout::rules::BOOST, boost(rng)}};
        }
    return {{layout::comprehensive::CONDITIONAL_RULES, conditional},
            {layout::comprehensive::GLOBAL_RULES, style_rules(rng)}};
}

// Fills every combination, 6 pieces by 64 squares and 3 phases by 11 move types, so a lookup by
// these names finds a value. Move types range up to 0.5, ten times the limit for squares.
Json patterns(std::mt19937& rng) {
    std::uniform_real_distribution<double> frequency(0.0, 0.05);
    Json piece_squares = Json::object();
    for (const char* letter : PIECE_LETTERS)
        for (int s = 0; s < 64; ++s) piece_squares[letter][chess::square_name(chess::square_at(s))] = frequency(rng);
    Json by_phase = Json::object();
    for (const char* phase : {"opening", "middlegame", "endgame"})
        for (const char* type : MOVE_TYPES) by_phase[phase][type] = frequency(rng) * 10;
    return {{layout::patterns::PIECE_SQUARES, piece_squares}, {layout::patterns::MOVE_TYPES_BY_PHASE, by_phase}};
}

// Takes the moves of both sides from every loaded game, so the size of this document grows with
// the games found. It is an empty list without them.
Json sequences(const std::vector<Game>& games) {
    Json list = Json::array();
    for (const Game& game : games)
        for (std::size_t i = 0; i < game.sans.size(); ++i)
            list.push_back(
                {{layout::sequences::FEN, game.positions[i].fen()}, {layout::sequences::PLAYER_MOVE, game.sans[i]}});
    return list;
}

// Four links from each of the 18 themes make 72. The targets are drawn freely, so a theme may link
// to itself or twice to the same target.
Json causality(std::mt19937& rng) {
    std::uniform_real_distribution<double> lift(1.0, 2.5);
    Json links = Json::array();
    for (const char* from : CAUSAL_THEMES)
        for (int k = 0; k < 4; ++k)
            links.push_back({{layout::causality::PREREQUISITE, from},
                             {layout::causality::ENABLES, CAUSAL_THEMES[rng() % std::size(CAUSAL_THEMES)]},
                             {layout::causality::LIFT, lift(rng)},
                             {layout::causality::STRENGTH, "moderate"},
                             {layout::causality::OCCURRENCES, 12}});
    return {{layout::causality::CAUSAL_LINKS, links}, {layout::causality::THEME_COUNTS, Json::object()}};
}

// Builds a plan around one random legal move of the board: its target square, piece and notation
// go into the record, so the plan refers to something that exists in the position. The board must
// have a legal move, since the index is taken modulo their number.
Json plan_record(int id, const Board& board, std::mt19937& rng) {
    const auto moves = board.legal_moves();
    const chess::Move key = moves[static_cast<int>(rng() % static_cast<unsigned>(moves.size()))];
    // Two themes are plain strings and the third, added below, is an object with squares and a
    // piece, so both forms are present in each record.
    Json themes =
        Json::array({PLAN_THEMES[rng() % std::size(PLAN_THEMES)], PLAN_THEMES[rng() % std::size(PLAN_THEMES)]});
    themes.push_back({{layout::plan::THEME, PLAN_THEMES[rng() % std::size(PLAN_THEMES)]},
                      {layout::plan::SQUARES, Json::array({"d4", "e5", chess::square_name(key.to())})},
                      {layout::plan::PRIMARY_PIECE, chess::index_of(board.piece_type_at(key.from()))}});
    Json collaboration = Json::object();
    collaboration[layout::plan::CONVERGENCE_SQUARES] = Json::array({chess::square_name(key.to()), "e4"});
    // Json::array is spelled out because a brace list of pairs that start with a string would be
    // read as an object with those strings as keys.
    collaboration[layout::plan::PIECES] = Json::array(
        {Json::array({"knight", "attacker"}), Json::array({"rook", "support"}), Json::array({"queen", "support"})});
    return {{layout::plan::NAME, fmt::format("Plan {} of the player's games", id)},
            {layout::plan::THEMES, themes},
            {layout::plan::TRIGGER_CONDITIONS,
             {{layout::plan::MOBILITY_RATIO, 1.1}, {layout::plan::PIECE_COUNT, board.piece_count()}}},
            {layout::plan::SUCCESS_RATING, 0.6},
            {layout::plan::PLAN_OUTCOME, id % 3 == 0 ? "win" : "draw"},
            {layout::plan::PIECE_COUNT_AT_START, board.piece_count()},
            {layout::plan::OPPONENT_CONTEXT,
             {{layout::plan::WEAKNESSES, Json::array({"isolated_pawn"})}, {layout::plan::KING_SIDE, "kingside"}}},
            {layout::plan::EVAL_GAIN, 40},
            {layout::plan::ACHIEVEMENT_MOVE, board.san(key)},
            {layout::plan::ACHIEVEMENT, "Won the initiative on the key square"},
            {layout::plan::COLLABORATIONS, Json::array({collaboration})}};
}

// Owns a directory under a random name, so runs at the same time do not share files. Removal uses
// an error code because a destructor must not throw.
struct TempFile {
    std::filesystem::path dir;
    TempFile()
        : dir(std::filesystem::temp_directory_path() / fmt::format("ostrimel_bench_{}", std::random_device{}())) {
        std::filesystem::create_directories(dir);
    }
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Writes a database with the full schema and, if asked, the personality in it. The two variants
// have different file names, so both can lie in the same directory.
std::filesystem::path build_database(const std::filesystem::path& dir, const std::vector<Game>& games,
                                     const std::vector<Board>& positions, bool with_personality) {
    const auto path = dir / (with_personality ? std::string(layout::DATABASE_FILE) : "empty.db");
    Database db(path, Database::Mode::ReadWriteCreate);
    db.execute(layout::SCHEMA);
    if (!with_personality) return path;

    // One generator feeds all the documents and plans in turn, so adding or moving a call changes
    // everything drawn after it. The fixed seed makes runs with the same games and standard
    // library repeat.
    std::mt19937 rng(20261214);
    // Stores each document as JSON text under its key, with a fresh statement each time.
    auto config = [&](std::string_view key, const Json& value) {
        auto insert = db.prepare("INSERT INTO config VALUES (?1, ?2)");
        insert.bind_text(1, key).bind_text(2, value.dump());
        insert.step();
    };
    config(layout::doc::ENHANCED_FORMULA,
           {{layout::formula::POSITION_ADAPTIVE,
             {{"when_winning_big", 60},
              {"when_winning", 45},
              {"when_equal", 30},
              {"when_losing", 20},
              {"when_losing_big", 10}}},
            {layout::formula::HARMONICS_WEIGHTS, {{"initiative", 0.2}, {"mobility", 0.15}, {"king_safety", 0.1}}}});
    config(layout::doc::STYLE_RULES, style_rules(rng));
    config(layout::doc::DB_STYLE_RULES, {{layout::rules::LIST, style_rules(rng)}});
    config(layout::doc::COMPREHENSIVE_STYLE, comprehensive_rules(games, rng));
    config(layout::doc::DECISION_FORMULA,
           {{layout::formula::HARMONICS_WEIGHTS,
             {{"initiative", 0.2},
              {"mobility", 0.15},
              {"outposts", 0.1},
              {"king_safety", 0.1},
              {"space_advantage", 0.05}}},
            {layout::formula::COMPLEXITY, {{layout::formula::COMPLEXITY_MULTIPLIER, 1.23}}}});
    config(layout::doc::PATTERNS, patterns(rng));
    config(layout::doc::SEQUENCES, sequences(games));
    config(layout::doc::CAUSALITY, causality(rng));

    // One transaction covers all the plans; otherwise SQLite would commit each of the thousands of
    // inserts on its own, which is far slower.
    db.execute("BEGIN");
    int id = 0;
    auto add_plan = [&](const Board& board, const std::string& structure) {
        auto insert = db.prepare(
            "INSERT INTO strategic_plans (structure_hash, pawn_hash, pawn_structure, plan_json) VALUES (?1, ?2, ?3, "
            "?4)");
        // The pawn key is the part of the structure key before the underscore: "c6d5e6_g8" gives
        // "c6d5e6". Deriving one from the other keeps the two columns consistent.
        insert.bind_text(1, structure).bind_text(2, structure.substr(0, structure.find('_')));
        insert.bind_text(3, knowledge::PlanMatcher::analyze_pawn_structure(board));
        insert.bind_text(4, plan_record(++id, board, rng).dump());
        insert.step();
    };
    // Twenty fitting plans per benchmark position, and the rest of a career.
    for (const Board& board : positions)
        for (int k = 0; k < 30; ++k) add_plan(board, knowledge::structure_hash(board, ~board.turn()));
    // Indexes 20, 35, 50 and so on, so a game of 80 positions adds four rows. Each of these
    // positions had a move played from it, as plan_record needs.
    for (const Game& game : games)
        for (std::size_t i = 20; i < game.positions.size(); i += 15)
            add_plan(game.positions[i], knowledge::structure_hash(game.positions[i], game.positions[i].turn()));
    db.execute("COMMIT");
    return path;
}

// The components as the style engine holds them.
struct Engine {
    // The order of the members matters: they are initialised as declared, and personality needs db
    // and profile, while scoring needs personality and profile.
    Database db;
    handset::FixedHarmonics profile;
    handset::Personality personality;
    plans::PlanMemory plan_memory;
    handset::CandidateScoring scoring;

    Engine(const std::filesystem::path& path, handset::FixedHarmonics fixed)
        : db(knowledge::open_personality_database(path)),
          profile(std::move(fixed)),
          personality(db, profile.fixed_harmonics_mag),
          scoring(personality.scoring_components(), {profile.fixed_harmonics_signed}) {}
};

// The order of the members matters here too. The positions are chosen from the games, and dir
// comes first so that it is destroyed last, after both engines have closed their databases inside
// it.
struct World {
    TempFile dir;
    std::vector<Game> games = load_games(40);
    std::vector<Board> positions = bench_positions(games);
    std::unique_ptr<Engine> personality;
    std::unique_ptr<Engine> empty;
    std::vector<std::vector<decision::MoveCandidate>> candidates;

    World() {
        {
            // The stream lives in its own block so that the file is flushed and closed before
            // load_fixed_harmonics reads it below.
            std::ofstream(dir.dir / layout::fixed_harmonics_file(layout::DEFAULT_PLAYER_KEY))
                << R"({"harmonic_tendencies_signed": {"initiative": 0.42, "mobility": 0.18, "outposts": 0.31,
                      "king_safety": -0.12, "space_advantage": 0.25, "piece_activity": 0.2, "pawn_structure": -0.05,
                      "passed_pawns": 0.08, "piece_exchanges": -0.3, "weak_squares": 0.1}})";
        }
        personality = std::make_unique<Engine>(build_database(dir.dir, games, positions, true),
                                               handset::load_fixed_harmonics(dir.dir, layout::DEFAULT_PLAYER_KEY));
        // The counterpart for comparison: the same schema without rows, and a default profile
        // instead of the file.
        empty = std::make_unique<Engine>(build_database(dir.dir, games, positions, false), handset::FixedHarmonics{});
        // Ten moves spread over the legal moves, all within the tolerance,
        // so every candidate gets every term it can.
        for (const Board& board : positions) {
            const auto moves = board.legal_moves();
            std::vector<decision::MoveCandidate> list;
            for (int k = 0; k < 10; ++k) {
                // Needs at least ten legal moves for ten different indexes: 35 moves give 0, 3, 7,
                // 10, 14, 17, 21, 24, 28 and 31.
                const chess::Move m = moves[k * moves.size() / 10];
                list.push_back({m, board.san(m), uci_client::Score::centipawns(40 - 2 * k), k + 1});
            }
            // Added in the order of the positions, so candidates[i] always belongs to
            // positions[i].
            candidates.push_back(std::move(list));
        }
    }
};

// Built on first use and kept until the program ends. The benchmarks call this before their timed
// loops, so the setup is not measured.
World& world() {
    static World w;
    return w;
}

// Takes one position per iteration in turn, so the result is a mean over different positions. A
// run with fewer iterations than positions covers only the first ones.
void score_all(benchmark::State& state, const Engine& engine) {
    const World& w = world();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            engine.scoring.score_candidates(w.positions[i], w.candidates[i], 0.6, engine.plan_memory));
        if (++i == w.positions.size()) i = 0;
    }
    // One item is one call with all ten candidates, not one candidate.
    state.SetItemsProcessed(state.iterations());
    state.counters["positions"] = static_cast<double>(w.positions.size());
}

// Fetching the engine builds the world before score_all starts its loop.
void BM_ScoreTenCandidates(benchmark::State& state) { score_all(state, *world().personality); }
BENCHMARK(BM_ScoreTenCandidates)->Unit(benchmark::kMillisecond);

void BM_ScoreTenCandidatesWithoutPersonality(benchmark::State& state) { score_all(state, *world().empty); }
BENCHMARK(BM_ScoreTenCandidatesWithoutPersonality)->Unit(benchmark::kMillisecond);

// The plan lookup of one call: up to three queries and the plan fitness.
void BM_FindApplicablePlans(benchmark::State& state) {
    const World& w = world();
    std::size_t i = 0;
    double found = 0;
    for (auto _ : state) {
        const Board& b = w.positions[i];
        const auto plans =
            w.personality->personality.matchers().plan_matcher.find_applicable_plans(b, b.turn(), 20, 30);
        found += static_cast<double>(plans.size());
        if (++i == w.positions.size()) i = 0;
    }
    // The mean number of plans returned, which shows whether the lookup really had plans to rank
    // or ended with few.
    state.counters["plans_per_call"] = found / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindApplicablePlans)->Unit(benchmark::kMicrosecond);

// One harmonics analysis; a call makes eleven.
void BM_HarmonicsAnalyze(benchmark::State& state) {
    const World& w = world();
    std::size_t i = 0;
    for (auto _ : state) {
        // Analyses the bare position without any candidate move, using the engine that has the
        // personality loaded.
        benchmark::DoNotOptimize(w.personality->personality.harmonics().analyze(w.positions[i]));
        if (++i == w.positions.size()) i = 0;
    }
}
BENCHMARK(BM_HarmonicsAnalyze)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
