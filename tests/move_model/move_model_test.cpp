// The move model: its encoding of positions and moves, its file, its
// training, and that play and training see a position the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chess/board.h"
#include "move_model/corpus.h"
#include "move_model/errors.h"
#include "move_model/move_model.h"
#include "move_model/tiny_model.h"
#include "move_model/training.h"
#include "platform/hash.h"
#include "support/test_support.h"

namespace ostrimel::move_model {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",                        // promotions, under-promotions
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",  // en passant
};

TEST(Encoding, EveryLegalMoveHasItsOwnIndex) {
    for (const char* fen : FENS) {
        const auto board = chess::Board::from_fen_or_throw(fen);
        // Fresh for each position: an index may recur between positions, but two legal moves of
        // one position must not share one, or the model could not tell them apart.
        std::set<int> seen;
        for (const auto move : board.legal_moves()) {
            const auto index = move_index(move, board.turn());
            ASSERT_TRUE(index) << fen << " " << move.uci();
            EXPECT_GE(*index, 0);
            EXPECT_LT(*index, POLICY_SIZE);
            EXPECT_TRUE(seen.insert(*index).second) << fen << " " << move.uci() << " shares an index";
        }
    }
    // The null move has no index, so the result is empty and callers must test it before
    // dereferencing.
    EXPECT_FALSE(move_index(chess::Move::null(), chess::Color::White));
}

// Black's position is White's with the board turned: the same planes and
// the same indices, so that one set of weights serves both colours.
TEST(Encoding, ThePositionIsSeenFromTheSideToMove) {
    for (const char* fen : FENS) {
        const auto board = chess::Board::from_fen_or_throw(fen);
        const auto mirrored = board.mirror();
        std::vector<float> a(INPUT_PLANES * SQUARES), b(INPUT_PLANES * SQUARES);
        encode_planes(ModelInput::of(board), a);
        encode_planes(ModelInput::of(mirrored), b);
        // Only the plane that says Black is to move differs.
        const int black_plane = HISTORY * PIECE_PLANES + 6;
        for (int plane = 0; plane < INPUT_PLANES; ++plane) {
            if (plane == black_plane) continue;
            for (int sq = 0; sq < SQUARES; ++sq)
                ASSERT_EQ(a[static_cast<std::size_t>(plane * SQUARES + sq)],
                          b[static_cast<std::size_t>(plane * SQUARES + sq)])
                    << fen << " plane " << plane;
        }
        for (const auto move : board.legal_moves()) {
            const chess::Move turned(chess::flip_vertical(move.from()), chess::flip_vertical(move.to()),
                                     move.promotion());
            EXPECT_EQ(move_index(move, board.turn()), move_index(turned, mirrored.turn())) << fen << " " << move.uci();
        }
        EXPECT_EQ(ModelInput::of(board).boards[0].unpack().fen().substr(0, 40), board.fen().substr(0, 40));
    }
}

// The last two planes count the men of each side attacking a square, a
// quarter per man, seen from the side to move like the pieces.
TEST(Encoding, AttackPlanesCountTheMenOnEachSquare) {
    struct Case {
        const char* fen;
        const char* square;  // as the board names it
        float own, opponent;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "f3", 0.75f, 0.0f},  // Ng1, e2, g2
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "f6", 0.0f, 0.75f},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", "f6", 0.75f, 0.0f},  // Black to move
        {"4k3/8/8/3q4/8/8/8/R2QK2R w - - 0 1", "d2", 0.5f, 0.25f},                        // Qd1 and Ke1; Qd5
        {"4k3/1R6/8/8/8/8/K7/QQQ5 w - - 0 1", "b2", 1.0f, 0.0f},                          // five men: four fill it
        {"4k3/8/8/8/8/1B6/Q7/4K3 w - - 0 1", "c4", 0.25f, 0.0f},  // the bishop; the queen behind it does not
    };
    const int own_plane = INPUT_PLANES - 2, opponent_plane = INPUT_PLANES - 1;
    for (const Case& c : cases) {
        const auto board = chess::Board::from_fen_or_throw(c.fen);
        std::vector<float> planes(INPUT_PLANES * SQUARES);
        encode_planes(ModelInput::of(board), planes);
        const int square = chess::index_of(*chess::parse_square(c.square));
        const int seen = board.turn() == chess::Color::Black ? square ^ 56 : square;
        EXPECT_EQ(planes[static_cast<std::size_t>(own_plane * SQUARES + seen)], c.own) << c.fen << " " << c.square;
        EXPECT_EQ(planes[static_cast<std::size_t>(opponent_plane * SQUARES + seen)], c.opponent)
            << c.fen << " " << c.square;
    }
}

// The games have 12, 6 and 12 plies. The third repeats the first move for move under another
// player, place and White name, so it shows that the tags do not make a copy a new game.
constexpr const char* GAMES = R"([White "Anderssen, Adolf"]
[Black "Kieseritzky, Lionel"]
[Event "London"]
[Result "1-0"]

1. e4 e5 2. f4 exf4 3. Bc4 Qh4+ 4. Kf1 b5 5. Bxb5 Nf6 6. Nf3 Qh6 1-0

[White "Kieseritzky, Lionel"]
[Black "Anderssen, Adolf"]
[Event "London"]
[Result "0-1"]

1. d4 d5 2. c4 e6 3. Nc3 Nf6 0-1

[White "Morphy, Paul"]
[Black "Anderssen, Adolf"]
[Event "Paris"]
[Result "1-0"]

1. e4 e5 2. f4 exf4 3. Bc4 Qh4+ 4. Kf1 b5 5. Bxb5 Nf6 6. Nf3 Qh6 1-0
)";

fs::path games_file(const TempDir& dir) {
    const fs::path path = dir.path() / "games.pgn";
    testing::write_file(path, GAMES);
    return path;
}

// The trainer's samples and the engine's view of a board with its moves
// are one encoding: the same planes for the same position and history.
TEST(Corpus, SamplesAreThePositionsWithTheirHistoryAndACopyCountsOnce) {
    TempDir dir;
    CorpusOptions options;
    options.files = {games_file(dir)};
    // With 0 nothing is held out, so the training set can be counted exactly: 12 + 6 samples.
    options.hold_out_every = 0;
    const Corpus corpus = read_corpus(options);
    EXPECT_EQ(corpus.games_read, 3);
    EXPECT_EQ(corpus.games, 2);
    EXPECT_EQ(corpus.duplicates, 1) << "the same moves from the same start are one game";
    ASSERT_EQ(corpus.training.size(), 12u + 6u);
    chess::Board board;
    // The moves are played out rather than the position set from a FEN, because the planes include
    // earlier positions that a FEN cannot carry.
    for (const char* san : {"e4", "e5", "f4", "exf4", "Bc4"}) board.push_san(san);
    // Plies count from 0, so sample 5 is the position after five moves, and its label is the
    // sixth, Black's Qh4+.
    const TrainingSample& sample = corpus.training[5];
    EXPECT_EQ(sample.ply, 5);
    std::vector<float> from_game(INPUT_PLANES * SQUARES), from_sample(INPUT_PLANES * SQUARES);
    encode_planes(ModelInput::of(board), from_game);
    encode_planes(sample.input, from_sample);
    EXPECT_EQ(from_game, from_sample);
    EXPECT_EQ(sample.move, move_index(board.parse_san("Qh4+").move.value(), chess::Color::Black));

    options.player = "anderssen";
    const Corpus his = read_corpus(options);
    // Six White moves from the first game and three Black moves from the second. The third game,
    // where he has Black, adds nothing because it is a copy. The lower-case surname is enough to
    // match the tag.
    EXPECT_EQ(his.training.size(), 6u + 3u) << "his moves only";
}

// A tiny network shown one preference learns it; a run stopped part way
// and started again ends with the same model, byte for byte.
TEST(Training, LearnsAPreferenceAndResumesToTheSameModel) {
    TempDir dir;
    // From many positions, always the pawn move furthest to the left.
    std::vector<TrainingSample> samples;
    chess::Board board;
    for (int ply = 0; ply < 40 && !board.legal_moves().empty(); ++ply) {
        const auto legal = board.legal_moves();
        std::optional<chess::Move> choice;
        // The strict comparison keeps the first move found on the leftmost file, so a pawn with
        // both a single and a double step gets one fixed label.
        for (const auto move : legal)
            if (board.piece_type_at(move.from()) == chess::PieceType::Pawn &&
                (!choice || chess::file_of(move.from()) < chess::file_of(choice->from())))
                choice = move;
        // Without a legal pawn move the first legal move is the label, so each sample has a valid
        // one.
        if (!choice) choice = legal[0];
        samples.push_back({ModelInput::of(board), static_cast<std::uint16_t>(*move_index(*choice, board.turn())),
                           static_cast<std::uint16_t>(ply)});
        // The move played is not the labelled one. Stepping by ply * 7 modulo the number of moves
        // gives a varied but repeatable walk: with 20 legal moves, ply 3 takes index 1.
        board.push(legal[static_cast<int>((ply * 7) % legal.size())]);
    }
    TrainingOptions options;
    options.shape = {1, 16, 0};
    options.batch = 16;
    options.steps = 300;
    options.learning_rate = 0.05;
    // One thread keeps thread scheduling out of the floating-point results, which are compared
    // byte for byte below.
    options.threads = 1;
    options.checkpoint = dir.path() / "a.checkpoint";
    const auto straight = train_model(samples, {}, options, dir.path() / "a.model", "test");
    EXPECT_TRUE(straight.finished);
    const auto model = MoveModel::load(dir.path() / "a.model");
    EXPECT_EQ(model.description(), "test");
    const auto hits = top1_hits(model, samples);
    // Strictly more than nine tenths: with all 40 samples the bound is 36, so at least 37 must be
    // right.
    EXPECT_GT(std::count(hits.begin(), hits.end(), 1), static_cast<long>(samples.size() * 9 / 10));

    // A separate checkpoint, so that the interrupted run starts from nothing instead of picking up
    // the finished one.
    options.checkpoint = dir.path() / "b.checkpoint";
    // Stopping at step 120 of 300 leaves a checkpoint but no model file, so a partly trained model
    // cannot be taken for a finished one.
    options.stop_at_step = 120;
    EXPECT_FALSE(train_model(samples, {}, options, dir.path() / "b.model", "test").finished);
    EXPECT_FALSE(fs::exists(dir.path() / "b.model"));
    // 0 lifts the stop, and the same call now carries on from the checkpoint to step 300.
    options.stop_at_step = 0;
    const auto resumed = train_model(samples, {}, options, dir.path() / "b.model", "test");
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(testing::read_file(dir.path() / "a.model"), testing::read_file(dir.path() / "b.model"));

    // The engine asks one position at a time, the trainer and the replay
    // in batches: the same probabilities either way, and the same top move.
    std::vector<ModelInput> inputs;
    for (const auto& sample : samples) inputs.push_back(sample.input);
    const auto batched = model.policies(inputs);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto alone = model.policies(std::span(&inputs[i], 1)).front();
        // The move lists must agree in order too, because the loop below pairs probabilities by
        // position. Those may differ slightly, as batching can change rounding.
        ASSERT_EQ(alone.moves, batched[i].moves);
        for (std::size_t m = 0; m < alone.moves.size(); ++m)
            EXPECT_NEAR(alone.log_probs[m], batched[i].log_probs[m], 1e-4) << i;
        const auto top = alone.top();
        ASSERT_TRUE(top);
        // Ties the batch answer of top1_hits to the single query: a hit means exactly that the top
        // move has the sample's index.
        EXPECT_EQ(hits[i] == 1, move_index(*top, inputs[i].boards[0].turn()) == samples[i].move) << i;
    }

    // Another run's checkpoint is refused, not resumed.
    options.seed = 2;
    // options still names the checkpoint of the b run; the changed seed is what makes it foreign.
    EXPECT_THROW(train_model(samples, {}, options, dir.path() / "c.model", "test"), std::runtime_error);
}

TEST(ModelFile, ABrokenFileIsRefusedWithItsReason) {
    TempDir dir;
    testing::train_tiny_model(dir.path() / "good.model");
    const std::string good = testing::read_file(dir.path() / "good.model");
    const auto policy = MoveModel::load(dir.path() / "good.model").policy(chess::Board());
    ASSERT_EQ(policy.moves.size(), 20u);
    double total = 0;
    for (const float p : policy.log_probs) total += std::exp(p);
    EXPECT_NEAR(total, 1.0, 1e-4);

    // The header says 1 input plane more, with a checksum that fits.
    std::string reshaped = good.substr(0, good.size() - 8);
    reshaped[36] = static_cast<char>(reshaped[36] + 1);
    const std::uint64_t sum = fnv1a(reshaped);
    reshaped.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x20;
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "not a move model"},
        {"not a model", "PK\x03\x04 some zip", "not a move model"},
        {"truncated", good.substr(0, good.size() * 2 / 3), "checksum"},
        {"one byte changed", flipped, "checksum"},
        {"another network", reshaped, "input planes"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir.path() / (std::string(c.name) + ".model");
        testing::write_file(path, c.bytes);
        try {
            MoveModel::load(path);
            ADD_FAILURE() << c.name << " was loaded";
        } catch (const ModelFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << "names the file";
        }
    }
    EXPECT_THROW(MoveModel::load(dir.path() / "missing.model"), ModelFileError);
}

}  // namespace
}  // namespace ostrimel::move_model
