// The fit of the player's choice: on positions whose "player" chose by a
// known logit over the candidate features, it finds those weights again; the
// folds are whole games; the choice stays within the loss allowed.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "learn/fitting.h"

namespace ostrimel::learn {
namespace {

using fitted::CandidateFeature;

constexpr std::size_t index(CandidateFeature f) { return static_cast<std::size_t>(f); }

// Positions from random walks out of the start position, each with up to
// eight legal moves as candidates, the first the best, the others a few
// centipawns to a few pawns worse.
struct Synthetic {
    std::vector<FitPosition> positions;
    std::map<std::string, std::vector<fitted::CandidateLine>> lines;
};

Synthetic sample(const fitted::FeatureRow& weights, int games, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Synthetic out;
    for (int g = 0; g < games; ++g) {
        chess::Board board;
        const std::uint64_t game = (static_cast<std::uint64_t>(rng()) << 32) | rng();
        for (int ply = 0; ply < 30; ++ply) {
            const auto legal = board.legal_moves();
            if (legal.empty()) break;
            std::vector<fitted::CandidateLine> lines;
            for (std::size_t i = 0; i < static_cast<std::size_t>(legal.size()) && lines.size() < 8; ++i) {
                const int eval = lines.empty() ? 20 : 20 - static_cast<int>(rng() % 300);
                // What the deep search's iterations said of it, at random.
                const double share = rng() % 3 == 0 ? 0.0 : static_cast<double>(rng() % 4 + 1) / 4.0;
                lines.push_back({legal[(i * 7 + ply) % legal.size()], eval, {share, share > 0.0 && rng() % 2 == 0}});
            }
            std::sort(lines.begin() + 1, lines.end(),
                      [](const auto& a, const auto& b) { return a.eval_cp > b.eval_cp; });
            lines.erase(
                std::unique(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.move == b.move; }),
                lines.end());
            const auto rows = fitted::candidate_features(board, lines, std::nullopt, {});
            std::vector<double> p;
            for (const auto& row : rows) {
                double u = 0;
                for (std::size_t j = 0; j < row.size(); ++j) u += weights[j] * row[j];
                p.push_back(std::exp(u));
            }
            std::discrete_distribution<std::size_t> choose(p.begin(), p.end());
            const chess::Move played = lines[choose(rng)].move;
            if (out.lines.emplace(board.fen(), lines).second)
                out.positions.push_back({board, played, std::nullopt, game});
            board.push(legal[rng() % legal.size()]);
        }
    }
    return out;
}

LineLookup lookup_in(const Synthetic& s) {
    return [&s](const FitPosition& position) -> std::optional<std::vector<fitted::CandidateLine>> {
        const auto it = s.lines.find(position.board.fen());
        if (it == s.lines.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Fitting, RecoversTheWeightsOfAKnownChooser) {
    fitted::FeatureRow truth{};
    truth[index(CandidateFeature::Loss)] = -2.0;
    truth[index(CandidateFeature::Rank1)] = 1.0;
    truth[index(CandidateFeature::Capture)] = 1.2;
    truth[index(CandidateFeature::Check)] = 0.8;
    truth[index(CandidateFeature::Pawn)] = -0.6;
    truth[index(CandidateFeature::EarlierBestShare)] = 1.5;
    truth[index(CandidateFeature::BestBeforeLast)] = 0.7;
    const Synthetic s = sample(truth, 400, 7);
    FitOptions options;
    options.penalties = {0.01};
    options.loss_limits_cp = {1000};
    options.max_average_loss_cp = 1000;
    const FitReport report = fit_decision(s.positions, lookup_in(s), options);
    ASSERT_EQ(report.folds.size(), 5u);
    EXPECT_EQ(report.skipped, 0);
    const auto& w = report.model.weights;
    for (const CandidateFeature f :
         {CandidateFeature::Capture, CandidateFeature::Check, CandidateFeature::Pawn, CandidateFeature::EarlierBest,
          CandidateFeature::EarlierBestShare, CandidateFeature::BestBeforeLast})
        EXPECT_NEAR(w[index(f)], truth[index(f)], 0.3) << fitted::feature_name(f);
    // The loss enters twice (as it is and as its root): the curve they make
    // together is what the choices show.
    for (const double pawns : {0.5, 1.0, 2.0})
        EXPECT_NEAR(w[index(CandidateFeature::Loss)] * pawns + w[index(CandidateFeature::SqrtLoss)] * std::sqrt(pawns),
                    -2.0 * pawns, 0.3 * (1 + pawns))
            << pawns << " pawns";
    // Here only the first line gives nothing away: the two features say one
    // thing, and only their sum is known; and as every line has one place,
    // only the places' differences are (the first against the second here).
    EXPECT_NEAR(
        w[index(CandidateFeature::Rank1)] + w[index(CandidateFeature::ZeroLoss)] - w[index(CandidateFeature::Rank2)],
        1.0, 0.3);
    // Every fold holds games, and the fitted choice beats the first line out of fold.
    for (const FoldFigures& fold : report.folds) EXPECT_GT(fold.positions, 200);
    EXPECT_GT(sum(report.folds).fitted, sum(report.folds).first_line);
    // The nested estimate scores every position once, by settings chosen without its fold.
    EXPECT_EQ(sum(report.nested).positions, sum(report.folds).positions);
    EXPECT_GT(sum(report.nested).fitted, sum(report.nested).first_line);
    // The penalty chosen is kept in the document for its readers.
    EXPECT_DOUBLE_EQ(report.model.penalty, 0.01);
    EXPECT_DOUBLE_EQ(fitted::FittedModel::from_json(report.model.to_json()).penalty, 0.01);
}

TEST(Fitting, HoldsTheLossGivenAwayWithinTheLimit) {
    // A "player" who likes captures whatever they cost.
    fitted::FeatureRow reckless{};
    reckless[index(CandidateFeature::Capture)] = 4.0;
    const Synthetic s = sample(reckless, 120, 11);
    FitOptions options;
    options.max_average_loss_cp = 15;
    const FitReport report = fit_decision(s.positions, lookup_in(s), options);
    const FoldFigures total = sum(report.folds);
    ASSERT_GT(total.positions, 0);
    EXPECT_LE(static_cast<double>(total.loss_cp) / static_cast<double>(total.positions), 15.0);
    // Left alone, the same fit would follow him much further.
    options.max_average_loss_cp = 1000;
    options.loss_limits_cp = {1000};
    const FoldFigures free = sum(fit_decision(s.positions, lookup_in(s), options).folds);
    EXPECT_GT(static_cast<double>(free.loss_cp) / static_cast<double>(free.positions), 15.0);
}

// A "player" who plays the move model's likeliest candidate: the fit puts
// its weight on the model's features and follows him, where the same
// positions without the model's view leave it at the first line.
TEST(Fitting, LearnsToFollowTheMoveModelWhereThePlayerDoes) {
    Synthetic s = sample(fitted::FeatureRow{}, 150, 5);
    std::mt19937 rng(3);
    for (auto& p : s.positions) {
        const auto& lines = s.lines.at(p.board.fen());
        move_model::Policy policy;
        for (const auto move : p.board.legal_moves()) {
            policy.moves.push_back(move);
            policy.log_probs.push_back(-3.0f - static_cast<float>(rng() % 1000) / 200.0f);
        }
        // The move model's favourite among the lines is what he plays.
        p.played = lines[rng() % lines.size()].move;
        for (std::size_t i = 0; i < policy.moves.size(); ++i)
            if (policy.moves[i] == p.played) policy.log_probs[i] = -0.5f;
        p.policy = std::move(policy);
    }
    FitOptions options;
    options.max_average_loss_cp = 1000;
    options.loss_limits_cp = {1000};
    const FitReport report = fit_decision(s.positions, lookup_in(s), options);
    EXPECT_GT(report.model.weights[index(CandidateFeature::MoveModelLogProb)] +
                  report.model.weights[index(CandidateFeature::MoveModelFirst)],
              1.0);
    const FoldFigures nested = sum(report.nested);
    EXPECT_GT(static_cast<double>(nested.fitted) / static_cast<double>(nested.positions), 0.9);
}

// His moves from other games in the same position count from every game he
// played, also those whose positions are not fitted (as in play, where his
// table holds all of them): here only they tell his move.
TEST(Fitting, HisMovesFromOtherGamesCountAlsoFromGamesNotFitted) {
    Synthetic s = sample(fitted::FeatureRow{}, 120, 9);
    std::mt19937 rng(4);
    std::vector<FitPosition> with_others;
    for (auto p : s.positions) {
        const auto& lines = s.lines.at(p.board.fen());
        p.played = lines[rng() % lines.size()].move;
        FitPosition other = p;
        other.game = p.game ^ 0x9e3779b97f4a7c15ULL;  // another game, most likely another fold
        other.fitted = false;
        with_others.push_back(p);
        with_others.push_back(other);
    }
    FitOptions options;
    options.max_average_loss_cp = 1000;
    options.loss_limits_cp = {1000};
    const FitReport report = fit_decision(with_others, lookup_in(s), options);
    const FoldFigures nested = sum(report.nested);
    EXPECT_EQ(nested.positions, static_cast<long>(s.positions.size()));
    EXPECT_GT(static_cast<double>(nested.fitted) / static_cast<double>(nested.positions), 0.6);
}

}  // namespace
}  // namespace ostrimel::learn
