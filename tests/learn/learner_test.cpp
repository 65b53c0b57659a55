// The data builder against a small fixture whose figures are worked out by
// hand, and against real games read back through the engine's own readers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chess/game_identity.h"
#include "chess/polyglot_book.h"
#include "handset/enhanced_formula.h"
#include "handset/pawn_adviser.h"
#include "handset/scorers.h"
#include "knowledge/matchers.h"
#include "knowledge/personality_db.h"
#include "learn/engine_analysis.h"
#include "learn/games.h"
#include "learn/learner.h"
#include "platform/log.h"
#include "platform/npz.h"
#include "positional/causality_matcher.h"
#include "support/fake_engine.h"
#include "support/test_support.h"

namespace ostrimel::learn {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

struct Built {
    testing::TempDir dir;
    std::vector<std::string> warnings;
    ReadCounts counts;
    long positions = 0;
};

void build(Built& out, const std::vector<std::filesystem::path>& files, const std::string& player,
           int min_rule_count = 1) {
    log::set_test_sink([&](log::Level level, std::string_view message) {
        if (level == log::Level::Warning) out.warnings.emplace_back(message);
    });
    LearnOptions options;
    options.player = player;
    options.min_rule_count = min_rule_count;
    Learner learner(options);
    out.counts = for_each_player_game(files, {player}, [&](const GameRecord& g) { learner.add_game(g); });
    out.positions = learner.positions();
    learner.write_personality(out.dir.path());
    log::set_test_sink(nullptr);
}

std::filesystem::path fixture() { return testing::source_dir() / "tests/learn/data/fixture.pgn"; }

Json config(const Database& db, std::string_view key) { return knowledge::load_config(db, key); }

const chess::Board START;
const chess::Board AFTER_E4 =
    chess::Board::from_fen_or_throw("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
const chess::Board AFTER_E4_E5 =
    chess::Board::from_fen_or_throw("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");

// The fixture: the player wins 1.e4 e5 2.Nf3 (Nc6), plays 1...e5 2...d6 as
// Black, draws 1.e4 c5, and has a game with an illegal king move that must
// be skipped; one game of other players is ignored.
TEST(LearnFixture, TablesHoldTheHandCountedMoves) {
    Built built;
    build(built, {fixture()}, "capablanca");
    EXPECT_EQ(built.counts.games_read, 5);
    EXPECT_EQ(built.counts.games_of_player, 4);
    EXPECT_EQ(built.counts.games_skipped, 1);
    ASSERT_EQ(built.warnings.size(), 1u);
    EXPECT_THAT(built.warnings[0], HasSubstr("Capablanca, Jose Raul - Opponent, Three, Broken"));
    EXPECT_THAT(built.warnings[0], HasSubstr("Ke3"));
    EXPECT_EQ(built.positions, 5);  // e4 Nf3 | e5 d6 | e4

    Database db(built.dir.path() / "ostrimel.db", Database::Mode::ReadOnly);
    EXPECT_EQ(knowledge::lookup_opening_book(db, knowledge::four_field_fen(START)),
              R"({"e4":{"frequency":2,"move_uci":"e2e4"}})");
    EXPECT_EQ(knowledge::lookup_opening_book(db, knowledge::four_field_fen(AFTER_E4)),
              R"({"e5":{"frequency":1,"move_uci":"e7e5"}})");
    EXPECT_EQ(knowledge::lookup_player_moves(db, knowledge::fen_hash(START)), R"([{"move_san":"e4","frequency":2}])");
    EXPECT_EQ(knowledge::count_rows(db, knowledge::Table::OpeningBook), 4);
    EXPECT_EQ(knowledge::count_rows(db, knowledge::Table::PlayerMoves), 4);
    EXPECT_EQ(knowledge::read_opening_book_max_ply(db), 32);

    const Json patterns = config(db, "patterns");
    // One knight move, Nf3: the only square chosen carries the whole share.
    EXPECT_EQ(patterns["piece_squares"]["N"], Json::parse(R"({"f3": 1.0})"));
    // Double pawn steps: chosen 3 times in 5 positions, offered by 38 of the
    // 118 legal moves (8+8+8 in the two start positions and after 1.e4, 7+7
    // after 1.e4 e5 and 1.e4 e5 2.Nf3): 0.6 / (38/118) = 1.8632.
    EXPECT_DOUBLE_EQ(patterns["move_types"]["pawn_push_double"].get<double>(), 1.8632);

    const Json sequences = config(db, "sequences")["sequences"];
    ASSERT_EQ(sequences.size(), 4u);  // the start position counts once
    EXPECT_EQ(sequences[0],
              Json({{"fen", "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2"}, {"player_move", "d6"}}));
}

TEST(LearnFixture, BookAndPawnIndexReadBackThroughTheEnginesReaders) {
    Built built;
    build(built, {fixture()}, "capablanca");

    const auto book = chess::PolyglotBook::open(built.dir.path() / "ostrimel_opening.bin");
    const auto start_entries = book.entries(START);
    ASSERT_EQ(start_entries.size(), 1u);
    EXPECT_EQ(start_entries[0].key, 0x463b96181691fc9cULL);
    EXPECT_EQ(start_entries[0].move.uci(), "e2e4");
    EXPECT_EQ(start_entries[0].weight, 2);
    ASSERT_EQ(book.entries(AFTER_E4_E5).size(), 1u);
    EXPECT_EQ(book.entries(AFTER_E4_E5)[0].move.uci(), "g1f3");

    // Pawn moves e4, ...e5, ...d6, e4; Black's seen from his side: e5 -> e4 (28), d6 -> d3 (19).
    const auto arrays = npy::read_npz(built.dir.path() / "ostrimel_pawn_index.npz");
    EXPECT_EQ(npy::to_int64(npy::find_array(arrays, "dests", "index"), "dests"),
              (std::vector<std::int64_t>{28, 28, 19, 28}));
    const auto hi = npy::to_u64_le(npy::find_array(arrays, "hi", "index"), "hi");
    const auto lo = npy::to_u64_le(npy::find_array(arrays, "lo", "index"), "lo");
    ASSERT_EQ(hi.size(), 4u);
    EXPECT_EQ(hi[1], 0xff00ULL) << "Black's own pawns on the seventh rank are on the second in his orientation";
    EXPECT_EQ(lo[1], 0x00ef001000000000ULL) << "White's pawns after 1.e4, flipped";

    const handset::PawnAdviser adviser(built.dir.path() / "ostrimel_pawn_index.npz");
    EXPECT_EQ(adviser.n(), 4u);
    EXPECT_GT(adviser.advise(START)[28], 0.0) << "e4 from the start position is the player's pawn move";
}

TEST(LearnFixture, SameInputGivesTheSameBytes) {
    Built first, second;
    build(first, {fixture()}, "capablanca");
    build(second, {fixture()}, "capablanca");
    for (const char* name :
         {"ostrimel.db", "ostrimel_fixed_harmonics.json", "ostrimel_opening.bin", "ostrimel_pawn_index.npz"}) {
        EXPECT_EQ(testing::read_file(first.dir.path() / name), testing::read_file(second.dir.path() / name)) << name;
    }
}

// A part left out is not written, and a file of that part from an earlier
// run is removed, so the engine cannot load a stale one.
TEST(LearnFixture, PartsLeftOutAreNeitherWrittenNorLeftBehind) {
    Built built;
    build(built, {fixture()}, "capablanca");
    const auto& dir = built.dir.path();
    ASSERT_TRUE(std::filesystem::exists(dir / "ostrimel_opening.bin"));

    LearnOptions options;
    options.player = "capablanca";
    options.left_out = {"patterns", "opening_book", "pawn_index"};
    Learner learner(options);
    for_each_player_game({fixture()}, {"capablanca"}, [&](const GameRecord& g) { learner.add_game(g); });
    learner.write_personality(dir);

    EXPECT_FALSE(std::filesystem::exists(dir / "ostrimel_opening.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ostrimel_pawn_index.npz"));
    EXPECT_TRUE(std::filesystem::exists(dir / "ostrimel_fixed_harmonics.json"));
    Database db(dir / "ostrimel.db", Database::Mode::ReadOnly);
    EXPECT_FALSE(knowledge::load_config(db, "patterns").contains("piece_squares"));
    EXPECT_TRUE(config(db, "sequences").contains("sequences"));
    EXPECT_EQ(knowledge::count_rows(db, knowledge::Table::OpeningBook), 0);
    EXPECT_EQ(knowledge::count_rows(db, knowledge::Table::PlayerMoves), 4);
}

// Held-out games: about one in five, the same games whatever their order in
// the files, never learned, and written out to a PGN that reads back to them.
TEST(LearnGames, HeldOutGamesAreChosenByContentAndNeverLearned) {
    // Match games share their labels; the moves tell them apart.
    const auto identity = [](const GameRecord& g) {
        std::string text = g.label;
        for (const Ply& ply : g.plies) text += " " + ply.san;
        return text;
    };
    const auto games_file = testing::source_dir() / "games/capablanca.pgn";
    const GameSelection selection{"capablanca", 5};
    std::set<std::string> learned;
    const ReadCounts counts =
        for_each_player_game({games_file}, selection, [&](const GameRecord& g) { learned.insert(identity(g)); });

    std::stringstream held_pgn;
    EXPECT_EQ(write_held_out_games({games_file}, selection, held_pgn), counts.games_held_out);
    EXPECT_GT(counts.games_held_out, counts.games_of_player / 10);
    EXPECT_LT(counts.games_held_out, counts.games_of_player * 3 / 10);
    EXPECT_EQ(static_cast<int>(learned.size()) + counts.games_held_out + counts.games_skipped, counts.games_of_player);

    // The held-out file, its games in reverse order, holds out every game again.
    std::vector<chess::PgnGame> held;
    chess::PgnReader reader(held_pgn);
    while (auto game = reader.next()) held.push_back(std::move(*game));
    ASSERT_EQ(static_cast<int>(held.size()), counts.games_held_out);
    const testing::TempDir dir;
    {
        std::ofstream reversed(dir.path() / "reversed.pgn");
        for (auto g = held.rbegin(); g != held.rend(); ++g) reversed << chess::to_pgn(*g);
    }
    const ReadCounts again = for_each_player_game({dir.path() / "reversed.pgn"}, selection, [&](const GameRecord& g) {
        ADD_FAILURE() << "held-out game learned: " << g.label;
    });
    EXPECT_EQ(again.games_held_out, counts.games_held_out);
    for (const auto& game : held) {
        const GameRecord record = replay_game(game, *chess::player_color(game, "capablanca"));
        EXPECT_FALSE(learned.contains(identity(record))) << record.label;
    }
}

// Engine lines made up so that the answers are known: the played move is
// always the third line, and every evaluation is 100 per move number, 10
// less per line below the first. So rank 3 is taken whenever it gains, rank
// 4 never, and a plan from move a to move b gains 100 (b - a) - 20: the
// played move's value at its end against the best value at its start.
TEST(LearnFormula, ConditionalRanksAndPlanGainsFollowTheEngineLines) {
    const AlternativeSource third_line = [](const Ply& ply) {
        const chess::Board& board = ply.before;
        const chess::Move played = ply.move;
        Alternatives alt;
        alt.moves = legal_alternatives(ply).moves;
        std::erase(alt.moves, played);
        alt.moves.insert(alt.moves.begin() + std::min<std::ptrdiff_t>(2, std::ssize(alt.moves)), played);
        for (std::size_t i = 0; i < alt.moves.size(); ++i)
            alt.evals.push_back(100 * board.fullmove_number() + 50 - 10 * static_cast<int>(i));
        alt.played_eval = 100 * board.fullmove_number() + 30;
        alt.engine_lines = static_cast<int>(alt.moves.size());
        return alt;
    };
    LearnOptions options;
    options.player = "capablanca";
    Learner learner(options, third_line);
    int games = 0;
    for_each_player_game({testing::source_dir() / "games/capablanca.pgn"}, {"capablanca"}, [&](const GameRecord& g) {
        if (++games <= 20) learner.add_game(g);
    });

    const Json ranks = learner.enhanced_formula()["rank_tolerance"];
    EXPECT_GT(ranks["rank_3_pct"].get<double>(), 99.0) << "all but positions of one or two moves";
    EXPECT_EQ(ranks["rank_3_if_outpost_gain"], 100.0) << ranks.dump();
    EXPECT_EQ(ranks["rank_3_if_initiative_gain"], 100.0) << ranks.dump();
    EXPECT_EQ(ranks["rank_4_if_passed_pawn"], 0.0) << ranks.dump();

    const auto plans = learner.database_content().plans;
    ASSERT_FALSE(plans.empty());
    for (const auto& [row, count] : plans) {
        const int gain = Json::parse(row.plan_json).at("eval_gain").get<int>();
        EXPECT_GE(gain, -20) << row.plan_json;
        EXPECT_EQ((gain + 20) % 100, 0) << row.plan_json;
    }
}

// With the engine's lines the baseline of the rules is its first choice: a
// player who always plays it has no style of his own, whatever his moves.
TEST(LearnRules, APlayerWhoPlaysTheEnginesChoiceHasNoStyle) {
    const AlternativeSource engine_choice = [](const Ply& ply) {
        const chess::Move played = ply.move;
        Alternatives alt = legal_alternatives(ply);
        std::erase(alt.moves, played);
        alt.moves.insert(alt.moves.begin(), played);
        alt.evals.assign(alt.moves.size(), 0);
        alt.played_eval = 0;
        alt.engine_lines = static_cast<int>(alt.moves.size());
        return alt;
    };
    LearnOptions options;
    options.player = "capablanca";
    options.min_rule_count = 1;
    Learner learner(options, engine_choice);
    int games = 0;
    for_each_player_game({testing::source_dir() / "games/capablanca.pgn"}, {"capablanca"}, [&](const GameRecord& g) {
        if (++games <= 5) learner.add_game(g);
    });
    const Json style = Json::parse(learner.database_content().config.at("style_rules"))["rules"];
    ASSERT_GT(style.size(), 5u);
    for (const auto& [label, rule] : style.items()) {
        EXPECT_EQ(rule["ratio"], 1.0) << label;
        EXPECT_EQ(rule["boost"], 0.0) << label;
    }
}

// A label from few moves is pulled towards 1: 5 chosen where the baseline
// expects 1 is (5 + 10) / (1 + 10), not 5.
TEST(LearnRules, RatiosFromFewMovesArePulledTowardsOne) {
    LabelRates rates;
    for (int i = 0; i < 10; ++i) {
        rates.count_position(1);
        if (i < 5) rates.add_chosen("check");
        if (i == 0) rates.add_offered("check");
    }
    EXPECT_DOUBLE_EQ(*rates.ratio("check"), 5.0);
    EXPECT_DOUBLE_EQ(*rates.shrunk_ratio("check", 10.0), 15.0 / 11.0);
    EXPECT_FALSE(rates.shrunk_ratio("capture", 10.0)) << "never offered, never chosen";
}

// The engine reads the fixed-harmonics profile against metric changes that
// favour White whichever side it plays, so the profile is learned that way:
// the same game with the colours swapped gives the opposite profile, while
// the formula weights, learned from his own side, stay the same.
TEST(LearnHarmonics, ProfileIsLearnedFromWhitesSideWeightsFromHisOwn) {
    chess::PgnGame game;
    {
        std::ifstream in(testing::source_dir() / "games/capablanca.pgn");
        chess::PgnReader reader(in);
        while (auto g = reader.next())
            if (chess::player_color(*g, "capablanca") == chess::Color::White && !g->starting_fen()) {
                game = *g;
                break;
            }
    }
    ASSERT_FALSE(game.moves.empty());
    chess::PgnGame swapped;
    swapped.tags = {{"White", "Opponent"},
                    {"Black", "Capablanca"},
                    {"FEN", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"}};
    for (std::string move : game.moves) {
        for (char& c : move)
            if (c >= '1' && c <= '8') c = static_cast<char>('1' + '8' - c);
        swapped.moves.push_back(move);
    }
    const auto learn = [&](bool both, const std::filesystem::path& dir) {
        LearnOptions options;
        options.player = "capablanca";
        Learner learner(options);
        learner.add_game(replay_game(game, chess::Color::White));
        if (both) learner.add_game(replay_game(swapped, chess::Color::Black));
        learner.write_personality(dir);
        return std::pair{
            Json::parse(testing::read_file(dir / "ostrimel_fixed_harmonics.json"))["harmonic_tendencies_signed"],
            learner.decision_formula()["harmonics_weights"]};
    };
    const testing::TempDir dir;
    const auto [profile, weights] = learn(false, dir.path() / "one");
    const auto [both_profile, both_weights] = learn(true, dir.path() / "both");
    for (const auto& [metric, value] : profile.items()) {
        if (metric == "pawn_structure") continue;  // the one metric that does not flip with the colours
        EXPECT_NE(value.get<double>(), 0.0) << metric;
        EXPECT_NEAR(both_profile[metric].get<double>(), 0.0, 1e-6) << metric;
        EXPECT_NEAR(both_weights[metric].get<double>(), weights[metric].get<double>(), 0.005) << metric;
    }
}

// Twenty real games, read back by every reader the engine builds at start-up.
TEST(LearnRealGames, EveryReaderFindsLearnedEntries) {
    OSTRIMEL_REQUIRE_SHARED(pgn, "pgn/masters/capablanca.pgn");
    const testing::TempDir input;
    {
        std::ifstream in(*pgn_opt);
        std::string line, text;
        int games = 0;
        while (std::getline(in, line)) {
            if (line.starts_with("[Event ") && ++games > 20) break;
            text += line + "\n";
        }
        testing::write_file(input.path() / "twenty.pgn", text);
    }
    Built built;
    build(built, {input.path() / "twenty.pgn"}, "capablanca", 5);
    EXPECT_EQ(built.counts.games_of_player, 20);

    Database db = knowledge::open_personality_database(built.dir.path() / "ostrimel.db");
    EXPECT_GT(knowledge::count_rows(db, knowledge::Table::OpeningBook), 0);
    EXPECT_GT(knowledge::count_rows(db, knowledge::Table::PlayerMoves), 0);
    EXPECT_GT(knowledge::count_rows(db, knowledge::Table::StrategicPlans), 0);

    const auto matchers = knowledge::create_matchers_from_db(db);
    EXPECT_GT(matchers.sequence_matcher.unique_positions(), 0u);
    const auto prediction = matchers.move_predictor.predict_move(START);
    ASSERT_TRUE(prediction);
    EXPECT_GT(matchers.plan_matcher.find_applicable_plans(AFTER_E4_E5, chess::Color::White, 20).size(), 0u);

    const auto scorers = handset::create_scorers_from_db(db);
    EXPECT_FALSE(scorers.style_rules.rules().empty());
    EXPECT_FALSE(scorers.comprehensive.conditional_rules.empty());
    EXPECT_FALSE(scorers.decision_formula.formula.empty());

    const auto formula =
        handset::EnhancedFormulaScorer::from_json_string(*knowledge::read_config_text(db, "enhanced_formula"));
    EXPECT_GT(formula.formula.positions_analyzed, 0);
    EXPECT_EQ(formula.formula.player_name, "ostrimel");

    const auto causality =
        positional::CausalityMatcher::from_json_string("ostrimel", *knowledge::read_config_text(db, "causality"));
    ASSERT_TRUE(causality);
    EXPECT_FALSE(causality->causal_links().empty());
    EXPECT_FALSE(causality->theme_counts().empty());

    const auto profile = Json::parse(testing::read_file(built.dir.path() / "ostrimel_fixed_harmonics.json"));
    ASSERT_EQ(profile["harmonic_tendencies_signed"].size(), 10u);
    double magnitude = 0;
    for (const auto& [metric, value] : profile["harmonic_tendencies_signed"].items())
        magnitude += std::fabs(value.get<double>());
    EXPECT_GT(magnitude, 0.0);

    EXPECT_GT(handset::PawnAdviser::for_player("ostrimel", built.dir.path()).n(), 0u);
    EXPECT_FALSE(chess::PolyglotBook::open(built.dir.path() / "ostrimel_opening.bin").entries(START).empty());
}

}  // namespace
}  // namespace ostrimel::learn

namespace ostrimel::learn {
namespace {

TEST(LearnEngineCache, StoredLinesReadBackAndForeignTextsAreRefused) {
    const chess::Move e4(chess::Square::E2, chess::Square::E4), d4(chess::Square::D2, chess::Square::D4);
    const EngineLines plain{
        {e4, chess::Move(chess::Square::E7, chess::Square::E8, chess::PieceType::Queen)}, {31, -9700}, {}};
    EngineLines with_depths = plain;
    with_depths.best_by_depth = {d4, e4, e4};
    for (const EngineLines& lines : {plain, with_depths}) {
        const auto back = decode_lines(encode_lines(lines));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->moves, lines.moves);
        EXPECT_EQ(back->evals, lines.evals);
        EXPECT_EQ(back->best_by_depth, lines.best_by_depth);
    }
    // Rows of caches written before the moves by depth were kept still read.
    EXPECT_EQ(encode_lines(plain), R"([["e2e4",31],["e7e8q",-9700]])");
    for (const char* text : {"", "{}", "[[\"e2e4\"]]", "[[\"e2e4\", 1.5]]", "[[\"zz\", 3]]", "[[3, \"e2e4\"]]",
                             R"({"lines": [["e2e4", 3]]})", R"({"lines": [["e2e4", 3]], "best_by_depth": [3]})",
                             R"({"lines": [["e2e4", 3]], "best_by_depth": ["zz"], "x": 1})"})
        EXPECT_FALSE(decode_lines(text)) << text;
}

// The fixture analysed by the real engine at a small budget: the decision
// profile is learned from the evaluations, and a second run finds every
// search in the cache and writes the same files.
TEST(LearnEngine, EvaluationsGiveTheDecisionProfileAndReRunsUseTheCache) {
    OSTRIMEL_REQUIRE_STOCKFISH(stockfish);
    const testing::TempDir work;
    EngineOptions engine_options;
    engine_options.engine = stockfish;
    engine_options.cache = work.path() / "cache.db";
    engine_options.nodes = 2000;
    engine_options.multipv = 3;

    std::vector<std::string> contents;
    for (int run = 0; run < 2; ++run) {
        EngineAnalysis analysis(engine_options);
        for (const bool played : {false, true}) {
            std::vector<AnalysisJob> jobs;
            for_each_player_game({fixture()}, {"capablanca"},
                                 [&](const GameRecord& g) { add_jobs(g, jobs, played ? &analysis : nullptr); });
            std::sort(jobs.begin(), jobs.end());
            jobs.erase(std::unique(jobs.begin(), jobs.end()), jobs.end());
            analysis.run(jobs);
        }
        // Four distinct positions; 1.e4 from the start is among three lines at least.
        EXPECT_EQ(analysis.analysed_jobs() == 0, run == 1) << "run " << run;
        EXPECT_GE(analysis.cached_jobs() + analysis.analysed_jobs(), 4);

        LearnOptions options;
        options.player = "capablanca";
        Learner learner(options, engine_alternatives(analysis));
        for_each_player_game({fixture()}, {"capablanca"}, [&](const GameRecord& g) { learner.add_game(g); });
        const Json formula = learner.enhanced_formula();
        ASSERT_TRUE(formula.contains("position_adaptive")) << formula.dump();
        double ranks = 0;
        for (const auto& [name, pct] : formula["rank_tolerance"].items()) ranks += pct.get<double>();
        EXPECT_LE(ranks, 100.0 + 1e-9);
        EXPECT_GE(formula["neither_rate"].get<double>(), 0.0);
        const auto dir = work.path() / ("out" + std::to_string(run));
        learner.write_personality(dir);
        contents.push_back(testing::read_file(dir / "ostrimel.db"));
    }
    EXPECT_EQ(contents[0], contents[1]);
}

}  // namespace
}  // namespace ostrimel::learn

namespace ostrimel::learn {
namespace {

// An engine that dies on the second position: the first search is cached,
// the run fails with a message, and the next run searches only what is left.
TEST(LearnEngineCache, SearchesFinishedBeforeAnEngineFailureAreKept) {
    const std::string start_fen(chess::STARTING_FEN);
    const std::string other_fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    testing::FakeEngine fake(
        "on uci\nsay id name Stand-in\nsay uciok\n"
        "on isready\nsay readyok\n"
        "on position fen " +
        other_fen +
        "\nexit 1\n"
        "on go\nsay info depth 1 multipv 1 score cp 17 pv e2e4\nsay bestmove e2e4\n");
    const testing::TempDir work;
    EngineOptions options;
    options.engine = fake.path();
    options.cache = work.path() / "cache.db";
    options.processes = 1;
    options.timeout_seconds = 5;

    EngineAnalysis first(options);
    EXPECT_THROW(first.run({{start_fen, ""}, {other_fen, ""}}), std::runtime_error);
    EXPECT_EQ(first.analysed_jobs(), 1);

    EngineAnalysis second(options);
    EXPECT_THROW(second.run({{start_fen, ""}, {other_fen, ""}}), std::runtime_error);
    EXPECT_EQ(second.cached_jobs(), 1);
    const EngineLines* lines = second.find({start_fen, ""});
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->moves.size(), 1u);
    EXPECT_EQ(lines->moves[0].uci(), "e2e4");
    EXPECT_EQ(lines->evals[0], 17);
}

}  // namespace
}  // namespace ostrimel::learn

namespace ostrimel::learn {
namespace {

// A reader of the cache (the personality report) finds the budget's lines,
// searches nothing, writes nothing, and names what it cannot read.
TEST(LearnEngineCache, LoadReadsTheCacheAloneAndChangesNothing) {
    const std::string start_fen(chess::STARTING_FEN);
    const std::string other_fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    const testing::TempDir work;
    const auto cache = work.path() / "cache.db";
    {
        Database db(cache, Database::Mode::ReadWriteCreate);
        db.execute(
            "CREATE TABLE analysis (fen TEXT NOT NULL, searchmove TEXT NOT NULL, budget TEXT NOT NULL,"
            " lines_json TEXT NOT NULL, PRIMARY KEY (fen, searchmove, budget))");
        db.execute("INSERT INTO analysis VALUES ('" + start_fen +
                   "', '', 'nodes=500 multipv=10', '[[\"e2e4\", 25], [\"d2d4\", 20]]'),"
                   " ('" +
                   start_fen + "', '', 'nodes=900 multipv=10', '[[\"g1f3\", 22]]')");
    }
    const std::string before = testing::read_file(cache);
    EngineOptions options;
    options.engine = work.path() / "no analysis engine";
    options.cache = cache;
    options.nodes = 500;
    EngineAnalysis analysis(options);
    analysis.load({{start_fen, ""}, {other_fen, ""}});
    EXPECT_EQ(analysis.cached_jobs(), 1);
    const EngineLines* lines = analysis.find({start_fen, ""});
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->evals, (std::vector<int>{25, 20}));
    EXPECT_EQ(analysis.find({other_fen, ""}), nullptr);
    EXPECT_EQ(cached_budgets(cache),
              (std::vector<std::pair<std::string, long>>{{"nodes=500 multipv=10", 1}, {"nodes=900 multipv=10", 1}}));
    EXPECT_EQ(testing::read_file(cache), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 1);

    testing::write_file(work.path() / "text.db", "not a database at all, not even close to one");
    Database(work.path() / "other.db", Database::Mode::ReadWriteCreate).execute("CREATE TABLE t (x)");
    const std::pair<std::string, std::string> cases[] = {{"missing.db", "no analysis cache at"},
                                                         {"text.db", "cannot read the analysis cache"},
                                                         {"other.db", "holds no engine analyses"}};
    for (const auto& [file, says] : cases) {
        options.cache = work.path() / file;
        try {
            EngineAnalysis(options).load({{start_fen, ""}});
            ADD_FAILURE() << file << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ostrimel::learn
