/*
 * Checks how PatternMatcher and SequenceMatcher turn a personality's JSON documents into a score
 * and a reason for a chess move. Most tests are tables of cases: a document becomes a matcher, a
 * FEN becomes a board, a move text becomes a legal move on it, and the result is compared with a
 * worked value. The loading tests go through a temporary database instead and compare the exact
 * log lines, so the log capture has to start before the matcher is built. The last tests run over
 * positions from an EPD suite and check the matchers against the SAN of every legal move.
 */
#include "knowledge/pattern_matcher.h"

#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "matcher_fixture.h"
#include "support/test_support.h"

namespace ostrimel::knowledge {
namespace {

using chess::Board;
using chess::Move;
using fixture::CapturedLog;
using fixture::TestDb;

// Stops a mistyped case with a message naming the move and the position; without the throw, the
// missing move would be dereferenced.
Move uci(const Board& board, std::string_view text) {
    const auto parsed = board.parse_uci(text);
    if (!parsed) throw std::invalid_argument(fmt::format("{} is not legal in {}", text, board.fen()));
    return *parsed.move;
}

PatternMatcher matcher(std::string_view patterns) { return PatternMatcher(Json::parse(patterns)); }

// Values are compared as text so that a ratio such as 5/3 can be written "1.6667" in a table, and
// a missing value stays distinct from every number.
std::string value_text(const std::optional<double>& v) { return v ? fmt::format("{:.4f}", *v) : "none"; }

// White knights on d2 and g3, kings on e1 and e8.
constexpr std::string_view KNIGHTS = "4k3/8/8/8/8/6N1/3N4/4K3 w - - 0 1";

// Filled by position in the case tables, so the order of the fields matters.
struct ValueCase {
    std::string patterns;
    std::string fen;
    std::string move;
    std::string expected;  // value to four places, or "none"
};

// The scoring method comes in as a member pointer, which lets the piece-square and the move-type
// tables share this loop.
void expect_values(const std::vector<ValueCase>& cases,
                   std::optional<double> (PatternMatcher::*value)(const Board&, Move) const) {
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} | {} | {}", c.patterns, c.fen, c.move));
        const Board board = Board::from_fen_or_throw(c.fen);
        // A new matcher is built for each case, so nothing carries over from the case before. The
        // parentheses around the member-pointer call are required, because a plain call binds
        // tighter than ".*".
        EXPECT_EQ(value_text((matcher(c.patterns).*value)(board, uci(board, c.move))), c.expected);
    }
}

// A board has only 64 squares, so the names x64 to x99 make up the hundred. With 0.01 in each, the
// entry sums to 1 and its mean is 0.01, which lies below the baseline floor.
std::string hundred_squares_of(double value) {
    Json entry = Json::object();
    for (int i = 0; i < 100; ++i)
        entry[i < 64 ? chess::square_name(chess::square_at(i)) : fmt::format("x{}", i)] = value;
    return Json{{"piece_squares", {{"N", entry}}}}.dump();
}

TEST(PatternMatcher, PieceSquareValueIsTheFrequencyOverTheEntrysMeanWithinLimits) {
    // The mean is (0.05 + 0.03 + 0.01) / 3 = 0.03, so e4 gives 0.05 / 0.03 = 1.6667 and c4 gives
    // 0.01 / 0.03 = 0.3333.
    const std::string knight_entry = R"({"piece_squares": {"N": {"e4": 0.05, "d4": 0.03, "c4": 0.01}}})";
    // Ten squares with a sum of 10 have a mean of 1, so e4 stands at ten times the mean and is
    // held to the upper limit of 3.
    const std::string ten_times_mean = R"({"piece_squares": {"N": {"e4": 10, "a1": 0, "a2": 0, "a3": 0, "a4": 0,
                                           "a5": 0, "a6": 0, "a7": 0, "a8": 0, "b1": 0}}})";
    // The lower limit is 0.2: 0.0001 over a mean of about 2.5 would be almost nothing. A square
    // missing from an existing entry is neutral at 1.0, while a piece without a usable entry has
    // no value. With the floor, 0.01 / 0.015 = 0.6667. The black knight reads the same "N" entry
    // as a white one, and c6 gives 1.0 / 0.5 = 2.0.
    expect_values(
        {
            {knight_entry, std::string(KNIGHTS), "d2e4", "1.6667"},
            {knight_entry, std::string(KNIGHTS), "d2c4", "0.3333"},
            {knight_entry, std::string(KNIGHTS), "g3f5", "1.0000"},              // not in the entry
            {knight_entry, std::string(KNIGHTS), "e1f1", "none"},                // no king entry
            {hundred_squares_of(0.01), std::string(KNIGHTS), "d2e4", "0.6667"},  // baseline floor 0.015
            {ten_times_mean, std::string(KNIGHTS), "d2e4", "3.0000"},
            {R"({"piece_squares": {"N": {"e4": 0.0001, "f5": 5}}})", std::string(KNIGHTS), "d2e4", "0.2000"},
            // Squares are read as they stand for both colours.
            {R"({"piece_squares": {"N": {"f6": 1.0, "a1": 0.0}}})", "rn2k3/8/8/8/8/8/8/4K3 b - - 0 1", "b8c6",
             "1.0000"},
            {R"({"piece_squares": {"N": {"c6": 1.0, "a1": 0.0}}})", "rn2k3/8/8/8/8/8/8/4K3 b - - 0 1", "b8c6",
             "2.0000"},
            {R"({"piece_squares": {"N": 5}})", std::string(KNIGHTS), "d2e4", "none"},
            {R"({"piece_squares": {"N": {}}})", std::string(KNIGHTS), "d2e4", "none"},
            {R"({"piece_squares": ["N"]})", std::string(KNIGHTS), "d2e4", "none"},
        },
        &PatternMatcher::score_piece_square);
}

TEST(PatternMatcher, MoveTypeValueUsesThePhaseTableWhenItsKeyIsPresent) {
    const std::string start = std::string(chess::STARTING_FEN);
    // With the full set of pieces still on the board, move 30 counts as middlegame; the same
    // placement at move 14 is still the opening.
    const std::string move_30 = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 30";
    // The same move number as above with hardly any pieces left, which makes it an endgame.
    const std::string endgame_30 = "4k3/8/8/8/8/6N1/3N4/4K3 w - - 0 30";
    // Each phase table has a mean of 1, so its knight_move number is the expected value itself.
    // The table without phases would give 5 / 5 = 1.0, so a wrong fallback to it shows up in every
    // phase.
    const std::string by_phase = R"({"move_types_by_phase": {"opening": {"knight_move": 1.5, "x": 0.5},
        "middlegame": {"knight_move": 0.5, "x": 1.5}, "endgame": {"knight_move": 1.2, "x": 0.8}},
        "move_types": {"knight_move": 5}})";
    // The limits here are 0.5 and 2: 5 over a mean of 1 is cut to 2, and 0.1 over a mean of 1 is
    // raised to 0.5. In the floor case the mean is 0.08, so 0.15 is divided by 0.1 instead and
    // gives 1.5.
    expect_values(
        {
            {R"({"move_types": {"knight_move": 5, "a": 0, "b": 0, "c": 0, "d": 0}})", start, "g1f3", "2.0000"},
            {R"({"move_types": {"knight_move": 0.1, "x": 1.9}})", start, "g1f3", "0.5000"},
            {R"({"move_types": {"knight_move": 0.15, "x": 0.01}})", start, "g1f3", "1.5000"},  // baseline floor 0.1
            {R"({"move_types": {"knight_move": 2}})", start, "e2e4", "1.0000"},                // type not in the table
            {R"({"move_types": {}})", start, "g1f3", "none"},
            {by_phase, start, "g1f3", "1.5000"},
            {by_phase, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 14", "g1f3", "1.5000"},
            {by_phase, move_30, "g1f3", "0.5000"},
            {by_phase, endgame_30, "d2e4", "1.2000"},
            // No "opening" table: the table without phases serves.
            {R"({"move_types_by_phase": {"middlegame": {"knight_move": 9}}, "move_types": {"knight_move": 1, "x": 3}})",
             start, "g1f3", "0.5000"},
            // An empty "opening" table still wins over the table without phases.
            {R"({"move_types_by_phase": {"opening": {}}, "move_types": {"knight_move": 1}})", start, "g1f3", "none"},
        },
        &PatternMatcher::score_move_type);
}

TEST(PatternMatcher, ClassifiesMovesByTheFirstRuleThatApplies) {
    struct Case {
        std::string fen;
        std::string move;
        std::string expected;
    };
    // The order these cases fix is capture with check, check, capture, castling, then the kind of
    // piece. That is why castling that gives check is "check" and a capturing promotion is
    // "capture". En passant is a capture although the target square is empty.
    const std::vector<Case> cases = {
        {"4k3/8/3p4/8/4N3/8/8/4K3 w - - 0 1", "e4d6", "capture_check"},
        {"4k3/8/3p4/8/4N3/8/8/4K3 w - - 0 1", "e4f6", "check"},
        {"4k3/8/3p4/8/4N3/8/8/4K3 w - - 0 1", "e4c5", "knight_move"},
        {"r7/1P6/8/7k/8/8/8/4K3 w - - 0 1", "b7a8q", "capture"},   // capturing promotion
        {"8/1P6/8/7k/8/8/8/4K3 w - - 0 1", "b7b8q", "pawn_push"},  // quiet promotion
        {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", "check"},       // the rook lands on f1
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", "castling"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "capture"},  // en passant
        {std::string(chess::STARTING_FEN), "e2e4", "pawn_push_double"},
        {std::string(chess::STARTING_FEN), "e2e3", "pawn_push"},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "d7d5", "pawn_push_double"},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "f1c4", "bishop_move"},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "d1g4", "queen_move"},
        {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "e1e2", "king_move"},
        {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "a1a7", "rook_move"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fen + " " + c.move);
        const Board board = Board::from_fen_or_throw(c.fen);
        const std::string before = board.fen();
        EXPECT_EQ(PatternMatcher::classify_move(board, uci(board, c.move)).value_or("none"), c.expected);
        // The board is the caller's, and classifying a move must leave its position as it was.
        EXPECT_EQ(board.fen(), before);
    }
    // No piece stands on a3 in the start position, so there is nothing to classify and no type
    // comes back.
    EXPECT_FALSE(PatternMatcher::classify_move(Board(), Move(chess::Square::A3, chess::Square::A4)));
}

TEST(PatternMatcher, RatioIsTheMeanOfTheValuesFoundWithItsReasons) {
    // The move types have a mean of 2, so knight_move is worth 3 / 2 = 1.5. For d2e4 the ratio is
    // (1.6667 + 1.5) / 2 = 1.5833, and for d2c4 it is (0.3333 + 1.5) / 2 = 0.9167; c4 is below its
    // mean and so is not given as a reason.
    const auto m = matcher(R"({"piece_squares": {"N": {"e4": 0.05, "d4": 0.03, "c4": 0.01}},
                               "move_types": {"knight_move": 3, "pawn_push": 1}})");
    const Board board = Board::from_fen_or_throw(KNIGHTS);
    struct Case {
        std::string move;
        double ratio;
        std::string reason;
    };
    for (const auto& c : std::vector<Case>{
             {"d2e4", (5.0 / 3 + 1.5) / 2, "preferred_square+preferred_move_type"},
             {"d2c4", (1.0 / 3 + 1.5) / 2, "preferred_move_type"},
             {"e1f1", 1.0, "pattern_neutral"},  // king: no entry, type not in the table
         }) {
        SCOPED_TRACE(c.move);
        const auto [ratio, reason] = m.score_move(board, uci(board, c.move));
        EXPECT_NEAR(ratio, c.ratio, 1e-12);
        EXPECT_EQ(reason, c.reason);
    }
    // With one table the ratio rests on the square alone. The king move now finds no value at all,
    // hence "no_pattern_data"; above, the move-type table still gave it a neutral 1.0, hence
    // "pattern_neutral".
    const auto only_squares = matcher(R"({"piece_squares": {"N": {"e4": 0.05, "d4": 0.03, "c4": 0.01}}})");
    EXPECT_EQ(only_squares.score_move(board, uci(board, "d2e4")).second, "preferred_square");
    EXPECT_EQ(only_squares.score_move(board, uci(board, "e1f1")), (ScoredReason{1.0, "no_pattern_data"}));
}

// A document whose tables hold something other than numbers is refused when
// the matcher is built, with a warning that names it; the matcher is then
// empty and neutral for every move instead of failing a decision later.
TEST(PatternMatcher, TablesHoldingOtherThanNumbersRefuseTheDocumentAtLoad) {
    const Board board = Board::from_fen_or_throw(KNIGHTS);
    struct Case {
        std::string patterns;
        std::string warning;
    };
    // The first and third documents also hold a usable table. One bad value refuses the whole
    // document, and the warning gives the table, the key and the value found there.
    const std::vector<Case> cases = {
        {R"({"piece_squares": {"N": {"e4": "often"}, "K": {"f1": 1}}})",
         R"(WARNING Personality document patterns refused: piece_squares N: e4 holds "often", not a number)"},
        {R"({"move_types_by_phase": {"opening": [1, 2]}})",
         "WARNING Personality document patterns refused: move_types_by_phase opening: not an object"},
        {R"({"move_types_by_phase": {"endgame": {"check": null}}, "move_types": {"check": 1}})",
         "WARNING Personality document patterns refused: move_types_by_phase endgame: check holds null, not a number"},
        {R"({"move_types": {"check": [1]}})",
         "WARNING Personality document patterns refused: move_types: check holds [1], not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patterns);
        // Has to exist before the matcher, which logs while it is being built. A new one for each
        // case starts with no lines.
        CapturedLog log;
        const auto refused = matcher(c.patterns);
        // ElementsAre fixes the number and the order of the lines: first the warning, then the
        // size line with zeros.
        EXPECT_THAT(log.lines, ::testing::ElementsAre(c.warning,
                                                      "INFO Pattern matcher: 0 piece-square entries, 0 phase profiles, "
                                                      "0 move types"));
        // e1f1 matters in the first case, where the K entry for f1 is valid: a neutral result
        // shows that it was dropped along with the rest.
        for (const char* move : {"d2e4", "e1f1"})
            EXPECT_EQ(refused.score_move(board, uci(board, move)), (ScoredReason{1.0, "no_pattern_data"}));
    }
}

TEST(PatternMatcher, LoadsItsDocumentFromTheDatabaseAndLogsItsSize) {
    struct Case {
        // No value means that no row is stored, which is different from a row with unreadable
        // text.
        std::optional<std::string> stored;
        std::string log_line;
        std::string warning = "";
    };
    const std::string empty = "INFO Pattern matcher: 0 piece-square entries, 0 phase profiles, 0 move types";
    // The first document counts two N squares and one B square; "Q" holds no table and adds
    // nothing, and the two phase tables count although they are empty. A missing row or a
    // top-level array gives an empty matcher without a warning, while broken or too deeply nested
    // JSON gives one.
    const std::vector<Case> cases = {
        {R"({"piece_squares": {"N": {"e4": 1, "d4": 1}, "B": {"c4": 1}, "Q": 5},
            "move_types_by_phase": {"opening": {}, "endgame": {}}, "move_types": {"check": 1}})",
         "INFO Pattern matcher: 3 piece-square entries, 2 phase profiles, 1 move types"},
        {std::nullopt, empty},
        {"{broken", empty, "WARNING Personality document patterns refused: not valid JSON"},
        {std::string(100000, '['), empty,
         "WARNING Personality document patterns refused: nested deeper than 256 levels"},
        {R"([{"piece_squares": {"N": {"e4": 1}}}])", empty},
    };
    const Board board = Board::from_fen_or_throw(KNIGHTS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("no row"));
        // The config key is a primary key, so each case needs a database of its own to store its
        // "patterns" row.
        TestDb t;
        if (c.stored) t.config("patterns", *c.stored);
        // Starts after the database is filled, so that the lines come from loading the matcher.
        CapturedLog log;
        const PatternMatcher m(t.db());
        if (c.warning.empty()) {
            EXPECT_THAT(log.lines, ::testing::ElementsAre(c.log_line));
        } else {
            EXPECT_THAT(log.lines, ::testing::ElementsAre(c.warning, c.log_line));
        }
        // The size line doubles as the mark of an empty matcher, which must then be neutral for a
        // move.
        if (c.log_line == empty) {
            EXPECT_EQ(m.score_move(board, uci(board, "d2e4")), (ScoredReason{1.0, "no_pattern_data"}));
        }
    }
}

// --- SequenceMatcher -----------------------------------------------------------------

SequenceMatcher sequences(std::string_view document) { return SequenceMatcher(Json::parse(document)); }

TEST(SequenceMatcher, MatchesTheRecordedSanExactlyByPlacementAlone) {
    // The queen reaches h5 with check: only "Qh5+" is this move.
    const Board board = Board::from_fen_or_throw("4k3/8/8/8/8/8/8/3QK3 w - - 0 1");
    const Move qh5 = uci(board, "d1h5");
    struct Case {
        std::string document;
        ScoredReason expected;
    };
    // Side to move and counters are ignored, and the records may be a bare array or stand under
    // "sequences". "no_match" means that some record had a position, even if its move is missing
    // or not text; "no_sequences" means that none had a FEN to index. Both give 0.5, unlike the
    // neutral 1.0 of PatternMatcher.
    const std::vector<Case> cases = {
        {R"([{"fen": "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", "player_move": "Qh5"}])", {0.5, "no_match"}},
        {R"([{"fen": "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", "player_move": "Qh5+"}])", {1.0, "exact_sequence_match"}},
        {R"([{"fen": "4k3/8/8/8/8/8/8/3QK3 b - - 7 40", "player_move": "Qh5+"}])", {1.0, "exact_sequence_match"}},
        {R"({"sequences": [{"fen": "4k3/8/8/8/8/8/8/3QK3", "player_move": "Qh5+"}]})", {1.0, "exact_sequence_match"}},
        // Two records of one placement, either side to move: both are tried.
        {R"([{"fen": "4k3/8/8/8/8/8/8/3QK3 b - -", "player_move": "Kd7"},
             {"fen": "4k3/8/8/8/8/8/8/3QK3 w - -", "player_move": "Qh5+"}])",
         {1.0, "exact_sequence_match"}},
        {R"([{"fen": "4k3/8/8/8/8/8/8/3QK3 w - - 0 1"}])", {0.5, "no_match"}},
        {R"([{"fen": "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", "player_move": 5}])", {0.5, "no_match"}},
        {R"([{"fen": "8/8/8/8/8/8/8/K1k5 w - -", "player_move": "Qh5+"}])", {0.5, "no_match"}},
        {R"({"sequences": []})", {0.5, "no_sequences"}},
        {R"({"other": 1})", {0.5, "no_sequences"}},
        {R"({"sequences": {"fen": "4k3/8/8/8/8/8/8/3QK3"}})", {0.5, "no_sequences"}},
        {R"([1, "x", {"player_move": "Qh5+"}, {"fen": 12, "player_move": "Qh5+"}])", {0.5, "no_sequences"}},
        {"42", {0.5, "no_sequences"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(sequences(c.document).score_move(board, qh5), c.expected);
    }
}

TEST(SequenceMatcher, LoadsItsDocumentFromTheDatabaseAndLogsItsSize) {
    struct Case {
        std::optional<std::string> stored;
        std::string log_line;
    };
    // The sequence count takes in every array element, even "junk". The first two records share a
    // placement and differ in the side to move, so the three FENs make two unique positions.
    const std::vector<Case> cases = {
        {R"({"sequences": [{"fen": "8/8/8/8/8/8/8/K1k5 w - - 0 1", "player_move": "Kb2"},
                           {"fen": "8/8/8/8/8/8/8/K1k5 b - - 0 1", "player_move": "Kd2"},
                           {"fen": "8/8/8/8/8/8/8/K2k4 w - - 0 1", "player_move": "Kb2"}, "junk"]})",
         "INFO Sequence matcher: 4 sequences, 2 unique positions"},
        {std::nullopt, "INFO Sequence matcher: 0 sequences, 0 unique positions"},
        {"[{", "INFO Sequence matcher: 0 sequences, 0 unique positions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("no row"));
        TestDb t;
        if (c.stored) t.config("sequences", *c.stored);
        CapturedLog log;
        const SequenceMatcher m(t.db());
        // An empty optional compares unequal to the text, so the case without a row needs no check
        // of its own here.
        if (c.stored == "[{") {
            EXPECT_THAT(log.lines, ::testing::ElementsAre(
                                       "WARNING Personality document sequences refused: not valid JSON", c.log_line));
        } else {
            EXPECT_THAT(log.lines, ::testing::ElementsAre(c.log_line));
        }
    }
}

// --- real positions -------------------------------------------------------------------

struct EpdPosition {
    Board board;
    std::string best_move;  // SAN as the suite writes it
};

// The limit counts positions accepted, not lines read; lines without a best move or with an
// unreadable position are skipped. A file that cannot be opened gives an empty list, so a caller
// has to check the size itself.
std::vector<EpdPosition> read_epd(const std::filesystem::path& path, std::size_t limit) {
    std::vector<EpdPosition> positions;
    std::ifstream in(path);
    std::string line;
    while (positions.size() < limit && std::getline(in, line)) {
        const auto bm = line.find(" bm ");
        if (bm == std::string::npos) continue;
        // EPD stops after the en passant field, so the two move counters are added to make a full
        // FEN.
        const auto parsed = Board::from_fen(line.substr(0, bm) + " 0 1");
        if (!parsed) continue;
        // The move starts four characters on, after " bm ". Ending at a space or semicolon keeps
        // only the first move where several are listed. If neither follows, the length becomes
        // huge and substr stops at the end of the line.
        const auto end = line.find_first_of(" ;", bm + 4);
        positions.push_back({*parsed.board, line.substr(bm + 4, end - bm - 4)});
    }
    return positions;
}

// The move type as told by the SAN text alone.
std::string type_from_san(const std::string& san, Move m) {
    const bool check = san.find_first_of("+#") != std::string::npos;
    const bool capture = san.find('x') != std::string::npos;
    // The tests run in the same order as the classification they are compared with: "O-O+" must
    // come out as "check" before castling is looked at.
    if (capture && check) return "capture_check";
    if (check) return "check";
    if (capture) return "capture";
    // A prefix test, so it takes in "O-O-O" as well.
    if (san.rfind("O-O", 0) == 0) return "castling";
    switch (san[0]) {
        case 'N':
            return "knight_move";
        case 'B':
            return "bishop_move";
        case 'R':
            return "rook_move";
        case 'Q':
            return "queen_move";
        case 'K':
            return "king_move";
        default:
            // A pawn's SAN starts with a file letter and does not say where a quiet push began, so
            // the squares decide: e2e4 covers two ranks and is a double push.
            return std::abs(chess::rank_of(m.to()) - chess::rank_of(m.from())) == 2 ? "pawn_push_double" : "pawn_push";
    }
}

// Every legal move of real middlegame positions: the classification agrees
// with what the move's SAN says about captures, checks and castling.
TEST(PatternMatcher, ClassificationAgreesWithSanOnRealPositions) {
    OSTRIMEL_REQUIRE_SHARED(epd, "suites/sts/STS1-STS15_LAN_v6.epd");
    const auto positions = read_epd(epd, 300);
    // Guards against a pass on a missing or mostly unreadable suite, where the loop below would
    // have little or nothing to compare.
    ASSERT_GT(positions.size(), 200u);
    int moves = 0;
    for (const auto& p : positions) {
        for (const Move m : p.board.legal_moves()) {
            const std::string san = p.board.san(m);
            EXPECT_EQ(PatternMatcher::classify_move(p.board, m).value_or("none"), type_from_san(san, m))
                << p.board.fen() << " " << san;
            ++moves;
        }
    }
    EXPECT_GT(moves, 5000);
}

// A sequences document made from a real suite recognises each suite move,
// written by our SAN writer, and no other move of those positions.
TEST(SequenceMatcher, RecognisesTheRecordedMovesOfARealSuite) {
    OSTRIMEL_REQUIRE_SHARED(epd, "suites/sts/STS1-STS15_LAN_v6.epd");
    const auto positions = read_epd(epd, 300);
    Json document = Json::array();
    for (const auto& p : positions) document.push_back({{"fen", p.board.fen()}, {"player_move", p.best_move}});
    const SequenceMatcher m(Json{{"sequences", document}});
    // Suite positions can share a placement, and the matcher tries each record of it, so the
    // expected moves have to be pooled by placement too.
    std::map<std::string, std::set<std::string>> recorded;  // placement -> recorded SAN texts
    for (const auto& p : positions) recorded[p.board.board_fen()].insert(p.best_move);
    int matches = 0;
    for (const auto& p : positions) {
        const auto& moves_here = recorded[p.board.board_fen()];
        for (const Move move : p.board.legal_moves()) {
            const bool expected = moves_here.count(p.board.san(move)) > 0;
            // Checks both directions: a recorded move must be found, and any other legal move of
            // the position must not be.
            EXPECT_EQ(m.score_move(p.board, move).second, expected ? "exact_sequence_match" : "no_match")
                << p.board.fen() << " " << p.board.san(move);
            matches += expected;
        }
    }
    // Fewer matches than positions would mean that some suite move is spelled differently from our
    // SAN and is never recognised. The count can be higher, since pooled placements may match more
    // than one move each.
    EXPECT_GE(matches, static_cast<int>(positions.size())) << "every suite move is written as the suite writes it";
}

}  // namespace
}  // namespace ostrimel::knowledge
