/*
 * Runs a loaded policy network over positions and returns log-probabilities for their legal moves.
 * The calls for one position or one condition funnel into a single overload, which checks the
 * conditions and cuts the input into batches. A batch is encoded, sent through the network, masked
 * to the legal moves and copied out into plain vectors. Copies of a MoveModel share one const
 * Impl, which also holds the identity table that player names are looked up in.
 */
#include "move_model/move_model.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "chess/player_name.h"

#include "move_model/detail/batch.h"
#include "move_model/detail/model_file.h"

namespace ostrimel::move_model {

struct MoveModel::Impl {
    // Its forward pass is not const in libtorch's terms; in evaluation mode
    // under inference mode it changes nothing.
    mutable detail::PolicyNet net;
    std::string description;
    std::vector<Identity> identities;
};

MoveModel MoveModel::load(const std::filesystem::path& path) {
    auto loaded = detail::load_network(path);
    return MoveModel(std::make_shared<const Impl>(
        Impl{std::move(loaded.net), std::move(loaded.description), std::move(loaded.identities)}));
}

Policy MoveModel::policy(const chess::Board& board, const Condition& condition) const {
    const ModelInput input = ModelInput::of(board);
    return policies(std::span(&input, 1), condition).front();
}

namespace {

// Enough to keep the batch fast, few enough to keep its planes small.
constexpr std::size_t BATCH = 256;

// Needs at least one input, with conditions parallel to inputs. The results keep the order of the
// inputs.
std::vector<Policy> policies_of_batch(detail::PolicyNet& net, std::span<const ModelInput> inputs,
                                      std::span<const Condition> conditions) {
    std::vector<detail::LegalMoves> legal;
    legal.reserve(inputs.size());
    for (const auto& input : inputs) legal.push_back(detail::legal_moves_of(input));
    std::vector<Policy> out(inputs.size());
    const torch::InferenceMode inference;
    auto planes = detail::encode_batch(inputs);
    torch::Tensor rows;
    // For a network that is not told who moves, rows stays undefined and forward() leaves it
    // unread.
    if (net->shape().condition > 0) rows = detail::condition_tensor(conditions);
    // libtorch's CPU convolutions take a much slower path for a batch of one
    // (about 15 ms here, against 2 ms for two): a lone position goes twice.
    if (inputs.size() == 1) {
        planes = planes.repeat({2, 1, 1, 1});
        if (rows.defined()) rows = rows.repeat({2, 1});
    }
    // Narrowing to the number of inputs drops the second copy of a lone position, so the rows
    // match legal and out again.
    const auto logits = net->forward(planes, rows).narrow(0, 0, static_cast<std::int64_t>(inputs.size()));
    // The raw pointer below assumes rows laid end to end, which contiguous() guarantees: move
    // index 5 of the third position is at 2 * POLICY_SIZE + 5.
    const auto log_probs = detail::masked_log_softmax(logits, detail::legal_mask(legal)).contiguous();
    const float* data = log_probs.data_ptr<float>();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Policy& policy = out[i];
        policy.moves.assign(legal[i].moves.begin(), legal[i].moves.end());
        policy.log_probs.reserve(policy.moves.size());
        for (const long index : legal[i].indices)
            policy.log_probs.push_back(data[i * POLICY_SIZE + static_cast<std::size_t>(index)]);
    }
    return out;
}

// The three numbers select rows of the embedding tables, so they must lie within them: with 251
// identities, 250 is accepted and 251 throws. A network without a condition has no tables and
// accepts whatever it is given.
void check_condition(const ModelShape& shape, const Condition& c) {
    if (shape.condition == 0) return;
    if (c.identity < 0 || c.identity >= shape.identities || c.band < 0 || c.band >= shape.bands || c.era < 0 ||
        c.era >= shape.eras)
        throw std::invalid_argument(fmt::format("no condition (identity {}, band {}, era {}) in a model of {}",
                                                c.identity, c.band, c.era, shape.describe()));
}

}  // namespace

std::vector<Policy> MoveModel::policies(std::span<const ModelInput> inputs, const Condition& condition) const {
    const std::vector<Condition> conditions(inputs.size(), condition);
    return policies(inputs, conditions);
}

std::vector<Policy> MoveModel::policies(std::span<const ModelInput> inputs,
                                        std::span<const Condition> conditions) const {
    if (conditions.size() != inputs.size())
        throw std::invalid_argument(fmt::format("{} conditions for {} positions", conditions.size(), inputs.size()));
    // Checked before the first batch, so a bad condition costs no forward pass.
    for (const Condition& c : conditions) check_condition(shape(), c);
    std::vector<Policy> out;
    out.reserve(inputs.size());
    // 600 positions go through as 256, 256 and 88; no positions give an empty result.
    for (std::size_t start = 0; start < inputs.size(); start += BATCH) {
        const std::size_t n = std::min(BATCH, inputs.size() - start);
        for (auto& policy : policies_of_batch(impl_->net, inputs.subspan(start, n), conditions.subspan(start, n)))
            out.push_back(std::move(policy));
    }
    return out;
}

const ModelShape& MoveModel::shape() const { return impl_->net->shape(); }

const std::string& MoveModel::description() const { return impl_->description; }

bool MoveModel::conditioned() const { return shape().condition > 0; }

const std::vector<Identity>& MoveModel::identities() const { return impl_->identities; }

// Looks for an exact key first and tries the looser name rule only if that fails, so a key still
// finds its row when its spelling could also fit another player. Only the argument is lowered, so
// the keys must be stored in lower case. Both loops start at 1 to pass over the row for no one.
std::optional<int> MoveModel::identity_of(std::string_view name) const {
    const auto& table = impl_->identities;
    const std::string lowered = [&] {
        std::string out(name);
        // Without the cast a negative char, such as a byte of a UTF-8 letter, would be undefined
        // behaviour in tolower.
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }();
    for (std::size_t i = 1; i < table.size(); ++i)
        if (table[i].key == lowered) return static_cast<int>(i);
    const chess::PlayerName wanted = chess::parse_player_name(name);
    std::optional<int> found;
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (!chess::may_be_same_player(chess::parse_player_name(table[i].name), wanted)) continue;
        if (found) return std::nullopt;  // may be either of two players
        found = static_cast<int>(i);
    }
    return found;
}

void set_compute_threads(int threads) { torch::set_num_threads(std::max(1, threads)); }

}  // namespace ostrimel::move_model
