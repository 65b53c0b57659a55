/*
 * Measures how well one or two move models predict a player's moves, per game phase.
 * player_positions replays the selected games and records each position where he moved, with the
 * history the model needs; policies_of asks a model about all of them in one call.
 * study_model_view then walks positions and policies by the same index and adds up top choices,
 * log probabilities and move kinds.
 */
#include "report/model_view.h"

#include <cmath>
#include <vector>

#include "move_model/move_model.h"
#include "positional/classifiers.h"

namespace ostrimel::report {

namespace {

// One position with the player to move, kept with all that the tally needs, so that the games are
// read once for both models.
struct Seen {
    chess::Board board;  // without history
    chess::Move played;
    std::optional<chess::Move> previous;
    move_model::ModelInput input;
    ReportPhase phase;
};

std::vector<Seen> player_positions(const std::vector<std::filesystem::path>& files,
                                   const learn::GameSelection& selection) {
    std::vector<Seen> seen;
    learn::for_each_player_game(files, selection, [&](const learn::GameRecord& game) {
        // Declared inside the callback, so each game starts with an empty history.
        move_model::ModelInput input;
        for (std::size_t i = 0; i < game.plies.size(); ++i) {
            const learn::Ply& ply = game.plies[i];
            // Shifts the history one place towards the end to free slot 0 for the newest board: A
            // B C becomes A A B, then D A B. The ranges overlap, and copying from the back keeps a
            // board from being overwritten before it is moved.
            std::copy_backward(input.boards.begin(), input.boards.end() - 1, input.boards.end());
            input.boards[0] = move_model::PackedBoard::pack(ply.before);
            input.count = static_cast<std::uint8_t>(std::min<int>(input.count + 1, move_model::HISTORY));
            // Tested only after the history is updated, so the boards with the opponent to move
            // are part of it too.
            if (!game.is_player_move(ply)) continue;
            seen.push_back({ply.before, ply.move, i > 0 ? std::optional(game.plies[i - 1].move) : std::nullopt, input,
                            report_phase(positional::get_game_phase(ply.before))});
        }
    });
    return seen;
}

// The inputs keep the order of seen, and the caller takes policy i as the answer for seen[i].
std::vector<move_model::Policy> policies_of(const move_model::MoveModel& model, const std::vector<Seen>& seen) {
    std::vector<move_model::ModelInput> inputs;
    inputs.reserve(seen.size());
    for (const auto& s : seen) inputs.push_back(s.input);
    return model.policies(inputs);
}

void add(ModelPhase& into, const ModelPhase& from) {
    into.positions += from.positions;
    into.masters_top += from.masters_top;
    into.personal_top += from.personal_top;
    into.masters_log_prob += from.masters_log_prob;
    into.personal_log_prob += from.personal_log_prob;
    for (std::size_t k = 0; k < MOVE_KINDS; ++k) {
        into.his[k] += from.his[k];
        into.expected[k] += from.expected[k];
    }
}

}  // namespace

ModelPhase ModelView::total() const {
    ModelPhase sum;
    for (const auto& phase : phases) add(sum, phase);
    return sum;
}

ModelView study_model_view(const std::vector<std::filesystem::path>& pgn_files, const learn::GameSelection& selection,
                           const std::filesystem::path& masters_model,
                           const std::optional<std::filesystem::path>& personal_model) {
    const auto seen = player_positions(pgn_files, selection);
    const auto masters = policies_of(move_model::MoveModel::load(masters_model), seen);
    std::vector<move_model::Policy> personal;
    // Without a personal model this list stays empty, so it may be indexed only when view.personal
    // is set.
    if (personal_model) personal = policies_of(move_model::MoveModel::load(*personal_model), seen);

    ModelView view;
    view.personal = personal_model.has_value();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        ModelPhase& phase = view.phases[static_cast<std::size_t>(s.phase)];
        ++phase.positions;
        phase.masters_top += masters[i].top() == s.played;
        phase.masters_log_prob += masters[i].log_prob(s.played).value_or(0.0f);
        if (view.personal) {
            phase.personal_top += personal[i].top() == s.played;
            phase.personal_log_prob += personal[i].log_prob(s.played).value_or(0.0f);
        }
        const KindSet his = kinds_of(s.board, s.played, s.previous);
        for (std::size_t k = 0; k < MOVE_KINDS; ++k) phase.his[k] += his[k];
        // Sums the masters model's probability for each kind over its moves: captures at 0.3 and
        // 0.2 add 0.5 to the expected captures, while his own count grows by 1 if he captured.
        // Over many positions the two can be compared directly. A move of several kinds counts in
        // each.
        for (std::size_t m = 0; m < masters[i].moves.size(); ++m) {
            const KindSet kinds = kinds_of(s.board, masters[i].moves[m], s.previous);
            const double p = std::exp(static_cast<double>(masters[i].log_probs[m]));
            for (std::size_t k = 0; k < MOVE_KINDS; ++k)
                if (kinds[k]) phase.expected[k] += p;
        }
    }
    return view;
}

}  // namespace ostrimel::report
