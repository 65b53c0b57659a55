#include "positional/harmonics.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"

namespace ostrimel::positional {
namespace {

using chess::Board;
using chess::Color;
using E = HarmonicsEngine;

Board board_of(std::string_view fen) { return Board::from_fen_or_throw(fen); }

// Captures the log records written while it lives.
class LogCapture {
public:
    LogCapture() {
        log::set_test_sink([this](log::Level level, std::string_view message) {
            records_.push_back(std::string(log::level_name(level)) + " " + std::string(message));
        });
    }
    ~LogCapture() { log::set_test_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<std::string>& records() const { return records_; }

private:
    std::vector<std::string> records_;
};

double weight_sum(const HarmonicsEngine& engine) {
    double sum = 0.0;
    for (std::size_t i = 0; i < METRIC_COUNT; ++i) sum += engine.weight_of(HARMONICS_KEYS[i]);
    return sum;
}

TEST(HarmonicsRecord, StartPositionIsZeroEverywhere) {
    const HarmonicsRecord record = HarmonicsEngine().analyze(Board());
    for (const auto& [key, value] : record.entries()) EXPECT_EQ(value, 0.0) << key;
    EXPECT_EQ(record.turn(), "white");
    EXPECT_EQ(HarmonicsEngine().analyze(board_of("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1")).turn(),
              "black");
}

TEST(HarmonicsRecord, KeysInRecordOrderAndLookupWithCallerDefault) {
    const HarmonicsRecord record = HarmonicsEngine().analyze(board_of("4k3/8/8/8/8/8/8/R3K3 w - - 0 1"));
    const auto entries = record.entries();
    ASSERT_EQ(entries.size(), 17U);
    EXPECT_EQ(entries.front().first, "square_control");
    EXPECT_EQ(entries[15].first, "piece_exchanges");
    EXPECT_EQ(entries.back().first, "harmony_score");
    for (const auto& [key, value] : entries) EXPECT_EQ(record.get(key), value) << key;
    EXPECT_FALSE(record.get("turn"));
    EXPECT_FALSE(record.get("tempo"));
    EXPECT_EQ(record.get("tempo").value_or(0.5), 0.5);
}

TEST(HarmonicsWeights, TablesOfBothEngines) {
    LogCapture log;
    const HarmonicsEngine defaults;
    EXPECT_DOUBLE_EQ(weight_sum(defaults), 19.6);
    EXPECT_EQ(defaults.weight_of("piece_coordination"), 1.5);

    // A given table replaces the defaults whole; what it lacks weighs 1.0.
    const HarmonicsEngine custom(WeightTable{{"mobility", 3.0}});
    EXPECT_EQ(custom.weight_of("mobility"), 3.0);
    EXPECT_EQ(custom.weight_of("piece_coordination"), 1.0);
    EXPECT_EQ(HarmonicsEngine(WeightTable{}).weights(), HarmonicsEngine::default_weights());

    const PlayerHarmonicsEngine no_map;
    const PlayerHarmonicsEngine empty_map(WeightTable{});
    EXPECT_EQ(no_map.weights(), HarmonicsEngine::default_weights());
    EXPECT_EQ(empty_map.weights(), HarmonicsEngine::default_weights());
    EXPECT_TRUE(log.records().empty());

    const PlayerHarmonicsEngine player(WeightTable{{"mobility", 0.2}, {"bishop_pair", 0.9}, {"tempo", 4.0}});
    for (std::string_view metric : PLAYER_METRICS)
        EXPECT_DOUBLE_EQ(player.weight_of(metric), metric == "mobility" ? 2.0 : 1.5) << metric;
    // The six metrics outside the player's ten keep their defaults.
    EXPECT_EQ(player.weight_of("bishop_pair"), 1.4);
    EXPECT_EQ(player.weight_of("square_control"), 1.0);
    EXPECT_EQ(player.weight_of("pawn_breaks"), 1.0);
    EXPECT_EQ(player.weights().count("tempo"), 0U);
    EXPECT_EQ(log.records(), std::vector<std::string>{"INFO Loaded Ostrimel harmonics weights from DB"});

    const PlayerHarmonicsEngine zero(WeightTable{{"initiative", 0.0}});
    EXPECT_EQ(zero.weight_of("initiative"), 1.0);
}

TEST(HarmonicsWeights, HarmonyIsTheWeightedMean) {
    const Board board = board_of("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
    const HarmonicsEngine engine;
    const HarmonicsRecord record = engine.analyze(board);
    double weighted = 0.0;
    for (std::size_t i = 0; i < METRIC_COUNT; ++i) weighted += record.values()[i] * engine.weight_of(HARMONICS_KEYS[i]);
    EXPECT_NE(record.harmony_score(), 0.0);
    EXPECT_DOUBLE_EQ(record.harmony_score(), weighted / 19.6);

    // Only one metric weighs: the score is that metric.
    WeightTable only_mobility;
    for (std::size_t i = 0; i < METRIC_COUNT; ++i) only_mobility[std::string(HARMONICS_KEYS[i])] = 0.0;
    only_mobility["mobility"] = 2.0;
    EXPECT_EQ(HarmonicsEngine(only_mobility).analyze(board).harmony_score(), record.get("mobility"));
}

TEST(HarmonicsWeights, WeightsSummingToZeroGiveANeutralScore) {
    WeightTable cancelling;
    for (std::size_t i = 0; i < METRIC_COUNT; ++i) cancelling[std::string(HARMONICS_KEYS[i])] = i % 2 == 0 ? 1.0 : -1.0;
    const HarmonicsRecord record = HarmonicsEngine(cancelling).analyze(board_of("4k3/8/8/8/8/8/8/R3K3 w - - 0 1"));
    EXPECT_EQ(record.harmony_score(), 0.0);
    EXPECT_NE(record.get("mobility"), 0.0);
}

TEST(HarmonicsMetrics, SquareControl) {
    // Knights on c2, e2 against c6, e6: d4 has two attackers of each side and
    // belongs to nobody, as does f4 (one each); White holds c3, Black c5 and e5.
    EXPECT_DOUBLE_EQ(E::calculate_square_control(board_of("4k3/8/2n1n3/8/8/8/2N1N3/4K3 w - - 0 1")), -1.0 / 12);
    // Rooks on the c and f files and on the fourth and fifth ranks hold all twelve.
    EXPECT_DOUBLE_EQ(E::calculate_square_control(board_of("4k3/8/8/R7/R7/8/7K/2R2R2 w - - 0 1")), 1.0);
}

TEST(HarmonicsMetrics, PawnStructureForColour) {
    struct Case {
        const char* fen;
        double raw;
    };
    const std::vector<Case> cases = {
        {"4k3/8/8/8/8/8/1PP5/4K3 w - - 0 1", 0.3},     // b2, c2: the bonus once
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", -0.4},     // a lone pawn
        {"4k3/8/8/8/P7/P7/P7/4K3 w - - 0 1", -1.4},    // tripled and isolated
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0.0},        // no pawns
        {"4k3/8/8/8/8/2P5/1P1P4/4K3 w - - 0 1", 0.6},  // b2, d2, then c3 sees both
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(E::pawn_structure_for_color(board_of(c.fen), Color::White), c.raw) << c.fen;
}

TEST(HarmonicsMetrics, KingSafetyAndPassedPawnsForColour) {
    EXPECT_DOUBLE_EQ(E::king_safety_for_color(board_of("4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1"), Color::White), 2.2);
    // On e1 with open d, e, f files and a queen and rook bearing on the zone.
    const Board exposed = board_of("3rk3/8/8/8/8/8/8/q3K3 w - - 0 1");
    // Files: -0.5 x 3; the queen hits d1 and e1 (3 each), the rook d1 and
    // d2 (2 each): -0.1 x 10; on e1: -0.3.
    EXPECT_DOUBLE_EQ(E::king_safety_for_color(exposed, Color::White), -1.5 - 1.0 - 0.3);
    // b7: seventh rank 1.3, guarded 0.2, neighbour pawn on c6 0.15. c6 is held back by d7.
    const Board passed = board_of("7k/1P1p4/2P5/8/8/8/8/1R5K w - - 0 1");
    EXPECT_DOUBLE_EQ(E::passed_pawns_for_color(passed, Color::White), 1.65);
    EXPECT_DOUBLE_EQ(E::calculate_passed_pawns(passed), 1.65 / 3);
}

TEST(HarmonicsMetrics, InitiativeCountsTheOwnKingInCheck) {
    // White in check from the rook on a1: White gets 0.5 from that rule.
    // Black, set to move, gets nothing from it, but 0.15 for each move after
    // which White stands in check: Rb1, Rc1, Rd1 and the five king moves
    // (the rook's check stays); taking the king leaves no king in check.
    const Board board = board_of("4k3/8/8/8/8/8/8/r3K3 w - - 0 1");
    EXPECT_DOUBLE_EQ(E::initiative_for_color(board, Color::White), 0.5);
    EXPECT_DOUBLE_EQ(E::initiative_for_color(board, Color::Black), 8 * 0.15);
    EXPECT_DOUBLE_EQ(E::calculate_initiative(board), (0.5 - 1.2) / 4);
}

TEST(HarmonicsMetrics, MobilityIgnoresTheOtherSidesEnPassantSquare) {
    // After 1.e4 the e3 square stays set when White is made to move; White's
    // pawns on d2 and f2 must not capture onto it.
    const Board after_e4 = board_of("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
    const PositionContext ctx(after_e4);
    EXPECT_EQ(ctx.legal_move_count(Color::White),
              board_of("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1").legal_moves().size());
    EXPECT_EQ(ctx.legal_move_count(Color::Black), 20);
    EXPECT_DOUBLE_EQ(E::calculate_mobility(after_e4), (30 - 20) / 40.0);
}

TEST(HarmonicsMetrics, BishopPairOpensWithFewerPawns) {
    struct Case {
        const char* fen;
        double value;
    };
    const std::vector<Case> cases = {
        {"2b1k3/pppppppp/8/8/8/8/PPPPPPPP/2B1KB2 w - - 0 1", 0.5},
        {"2b1k3/pppp4/8/8/8/8/PPPP4/2B1KB2 w - - 0 1", 0.7},
        {"2b1k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", 0.9},
        {"2b1kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", -0.9},
        {"2b1kb2/8/8/8/8/8/8/2B1KB2 w - - 0 1", 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(E::calculate_bishop_pair(board_of(c.fen)), c.value) << c.fen;
}

TEST(HarmonicsMetrics, BishopQualityFloorsAtMinusHalf) {
    // f1 is light; a2, c2, e2, g2 are light; the bishop sees e2 and g2.
    const Board four = board_of("4k3/8/8/8/8/8/P1P1P1P1/4KB2 w - - 0 1");
    EXPECT_DOUBLE_EQ(E::bishop_quality_for_color(four, Color::White), -0.2 + 0.06);
    const Board six = board_of("4k3/8/8/8/8/1P1P4/P1P1P1P1/4KB2 w - - 0 1");
    EXPECT_DOUBLE_EQ(E::bishop_quality_for_color(six, Color::White), -0.5 + 0.06);
}

TEST(HarmonicsMetrics, OutpostsAndExposure) {
    struct Case {
        const char* fen;
        double raw;
    };
    const std::vector<Case> cases = {
        {"4k3/2p1p3/8/3N4/8/8/8/4K3 w - - 0 1", 1.0}, {"4k3/2p1p3/8/3N4/2P5/8/8/4K3 w - - 0 1", 1.3},
        {"4k3/8/8/3N4/8/4p3/8/4K3 w - - 0 1", 0.0},  // e3 can still chase it
        {"4k3/8/8/8/3N4/8/8/4K3 w - - 0 1", 0.5},    // good square
        {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", 0.2},    // anywhere else
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(E::outposts_for_color(board_of(c.fen), Color::White), c.raw) << c.fen;
}

TEST(HarmonicsMetrics, WeakSquaresSpaceRooksBreaksExchanges) {
    EXPECT_DOUBLE_EQ(E::count_weak_squares(board_of("4k3/8/8/8/8/8/PP4PP/4K3 w - - 0 1"), Color::White), 3.0);

    // e4 against d5 with e5 empty: an enemy pawn 0.5, an enemy knight 0.2; nothing when e5 is taken.
    EXPECT_DOUBLE_EQ(E::count_pawn_breaks(board_of("4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1"), Color::White), 0.5);
    EXPECT_DOUBLE_EQ(E::count_pawn_breaks(board_of("4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1"), Color::White), 0.2);
    EXPECT_DOUBLE_EQ(E::count_pawn_breaks(board_of("4k3/8/8/3pn3/4P3/8/8/4K3 w - - 0 1"), Color::White), 0.0);

    // Seventh rank 0.8, king on h8 0.3, open file 0.5.
    EXPECT_DOUBLE_EQ(E::rook_placement_for_color(board_of("7k/R7/8/8/8/8/8/4K3 w - - 0 1"), Color::White), 1.6);
    // Doubled on an open file: 0.5 + 0.5 + 0.3 (connected) + 0.4 (same file).
    EXPECT_DOUBLE_EQ(E::rook_placement_for_color(board_of("7k/8/8/8/8/8/R7/R3K3 w - - 0 1"), Color::White), 1.7);
    // Same rank, something between: no connection bonus, 0.2 for the rank.
    EXPECT_DOUBLE_EQ(E::rook_placement_for_color(board_of("6k1/8/8/8/8/8/8/R3K2R w - - 0 1"), Color::White), 1.2);

    EXPECT_EQ(E::calculate_space(board_of("4k3/PPP5/8/8/8/8/8/4K3 w - - 0 1")), 1.0);

    EXPECT_EQ(E::calculate_exchange_value(board_of("r1bqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1")), 0.3);
    EXPECT_EQ(E::calculate_exchange_value(board_of("1r2k3/8/8/8/8/8/8/RNN1K3 w - - 0 1")), 0.3 * 1.5);
    EXPECT_EQ(E::calculate_exchange_value(board_of("4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1")), (0.3 - 0.2) * 1.5);
    EXPECT_EQ(E::count_material(Board(), Color::Black), 39);
}

TEST(HarmonicsMetrics, StartPositionDetails) {
    const Board start;
    // Each side's knights score 0.2 each; each rook pair earns 0.2 for sharing a rank.
    EXPECT_DOUBLE_EQ(E::outposts_for_color(start, Color::White), 0.4);
    EXPECT_DOUBLE_EQ(E::rook_placement_for_color(start, Color::Black), 0.2);
}

}  // namespace
}  // namespace ostrimel::positional
