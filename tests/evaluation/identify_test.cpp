// Which master is this: the personality whose move model generated a
// player's moves is ranked first, whichever of two it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "chess/board.h"
#include "evaluation/identify.h"
#include "move_model/encoding.h"
#include "move_model/training.h"
#include "support/test_support.h"

namespace ostrimel::evaluation {
namespace {

namespace fs = std::filesystem;

// A style: of the pawn moves of a position, the one whose from-square
// `prefers` over the other.
using Style = std::function<bool(chess::Square a, chess::Square b)>;

chess::Move move_in_style(const chess::Board& board, const Style& prefers) {
    const auto legal = board.legal_moves();
    std::optional<chess::Move> choice;
    for (const auto move : legal)
        if (board.piece_type_at(move.from()) == chess::PieceType::Pawn &&
            (!choice || prefers(move.from(), choice->from())))
            choice = move;
    return choice.value_or(legal[0]);
}

// His moves in positions of a walk through a game where someone else
// chooses the moves (so that the positions do not follow from the style).
std::vector<PlayerMove> moves_in_style(const Style& prefers, std::size_t walk) {
    std::vector<PlayerMove> moves;
    chess::Board board;
    for (std::size_t ply = 0; ply < 40 && !board.legal_moves().empty(); ++ply) {
        const auto legal = board.legal_moves();
        moves.push_back(PlayerMove::of(board, move_in_style(board, prefers)));
        board.push(legal[(ply * walk + 3) % legal.size()]);
    }
    return moves;
}

fs::path train(const Style& prefers, const fs::path& folder) {
    std::vector<move_model::TrainingSample> samples;
    for (const PlayerMove& m : moves_in_style(prefers, 7))
        samples.push_back(
            {m.input, static_cast<std::uint16_t>(*move_model::move_index(m.move, m.input.boards[0].turn())), 0});
    move_model::TrainingOptions options;
    options.shape = {1, 16, 0};
    options.batch = 16;
    options.steps = 300;
    options.learning_rate = 0.05;
    options.threads = 1;
    fs::create_directories(folder);
    const fs::path model = folder / "ostrimel_moves.model";
    move_model::train_model(samples, {}, options, model, "test");
    return model;
}

TEST(Identify, RanksFirstThePersonalityWhoseModelMadeTheMoves) {
    testing::TempDir dir;
    const Style left = [](chess::Square a, chess::Square b) { return chess::file_of(a) < chess::file_of(b); };
    const Style right = [](chess::Square a, chess::Square b) { return chess::file_of(a) > chess::file_of(b); };
    const std::vector<Candidate> candidates = {candidate_of(dir.path() / "lefty", dir.path()),
                                               candidate_of(dir.path() / "righty", dir.path())};
    EXPECT_TRUE(candidates[0].model.empty()) << "no model yet, none found";
    const std::vector<Candidate> trained = {{"lefty", train(left, dir.path() / "lefty")},
                                            {"righty", train(right, dir.path() / "righty")}};
    ASSERT_EQ(candidate_of(dir.path() / "lefty", dir.path()).model, trained[0].model);

    // Positions of another walk than the training's, so that the models
    // must have learned the style, not the positions.
    for (const auto& [style, expected] : {std::pair{left, "lefty"}, std::pair{right, "righty"}}) {
        const auto ranked = rank_candidates(trained, moves_in_style(style, 5));
        ASSERT_EQ(ranked.size(), 2u);
        EXPECT_EQ(ranked[0].name, expected);
        EXPECT_GT(ranked[0].total_log_prob, ranked[1].total_log_prob + 5.0) << "a clear margin";
        EXPECT_LT(ranked[0].mean_log_prob, 0.0);
    }
}

}  // namespace
}  // namespace ostrimel::evaluation
