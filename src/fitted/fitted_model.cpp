/*
 * Holds the arithmetic of the fitted choice and its JSON form. from_json() checks and clamps the
 * document into a model, utility() weighs one feature row, and choose() compares those utilities
 * among the lines within the loss limit. read_choice() and choice_json() are the two halves of one
 * format, used both for the top level and for the nested choice without a move model, so a field
 * added to one belongs in the other.
 */
#include "fitted/fitted_model.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_document.h"

namespace ostrimel::fitted {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
T member(const Json& doc, std::string_view name, T fallback) {
    const auto it = doc.find(name);
    if (it == doc.end()) return fallback;
    if (!it->is_number()) throw std::invalid_argument(fmt::format("'{}' is not a number", name));
    return it->get<T>();
}

// The weights, Style Weight, loss limit, penalty and book of one fitted
// choice; what the document leaves out keeps the value `model` holds.
void read_choice(const Json& doc, FittedModel& model) {
    // The weights are the one required part. A feature the object does not list keeps its present
    // weight, which is 0 for a fresh model.
    const auto w = doc.find("weights");
    if (w == doc.end() || !w->is_object()) throw std::invalid_argument("no 'weights' object");
    for (const auto& [name, value] : w->items()) {
        const auto feature = feature_from_name(name);
        // An unknown name refuses the whole document, so a choice is never played with part of its
        // weights silently dropped.
        if (!feature) throw std::invalid_argument(fmt::format("unknown feature '{}'", name));
        if (!value.is_number()) throw std::invalid_argument(fmt::format("weight of '{}' is not a number", name));
        model.weights[static_cast<std::size_t>(*feature)] = value.get<double>();
    }
    // Numbers out of range are pulled to the nearest bound instead of refused: a style weight of
    // 1.4 becomes 1, a loss limit of -5 becomes 0.
    model.style_weight = std::clamp(member(doc, "style_weight", model.style_weight), 0.0, 1.0);
    model.max_loss_cp = std::max(0, member(doc, "max_loss_cp", model.max_loss_cp));
    model.penalty = std::max(0.0, member(doc, "penalty", model.penalty));
    model.book_last_fullmove = std::max(0, member(doc, "book_last_fullmove", model.book_last_fullmove));
}

}  // namespace

double FittedModel::utility(const FeatureRow& features, double style_weight_setting) const {
    // Both fitted and 1 - fitted are divisors below; the clamp keeps them from reaching zero when
    // the document says 0 or 1.
    const double fitted = std::clamp(style_weight, 0.01, 0.99);
    const double w = std::clamp(style_weight_setting, 0.0, 1.0);
    double engine = 0.0, style = 0.0;
    for (std::size_t i = 0; i < CANDIDATE_FEATURES; ++i) {
        const double term = weights[i] * features[i];
        (is_engine_feature(static_cast<CandidateFeature>(i)) ? engine : style) += term;
    }
    // Fitted at 0.5 and played at 0.75, the engine part is multiplied by 0.25 / 0.5 = 0.5 and the
    // style part by 0.75 / 0.5 = 1.5. A setting of 0 leaves only the engine part, 1 only the style
    // part.
    return engine * (1.0 - w) / (1.0 - fitted) + style * w / fitted;
}

std::optional<std::size_t> FittedModel::choose(const std::vector<FeatureRow>& rows,
                                               std::span<const CandidateLine> candidates,
                                               double style_weight_setting) const {
    std::optional<std::size_t> best;
    double best_utility = 0.0;
    for (std::size_t i = 0; i < rows.size() && i < candidates.size(); ++i) {
        // With the first line at 40cp and a limit of 30, a line at 10cp is still weighed and one
        // at 9cp is skipped. The first line is exempt, so there is a result whenever both lists
        // have an entry.
        if (i > 0 && candidates.front().eval_cp - candidates[i].eval_cp > max_loss_cp) continue;
        const double u = utility(rows[i], style_weight_setting);
        // Utilities can be negative, so the starting 0.0 must not count as a rival; the test on
        // best sees to that. The strict comparison keeps the earlier of equal lines.
        if (!best || u > best_utility) {
            best = i;
            best_utility = u;
        }
    }
    return best;
}

namespace {

Json choice_json(const FittedModel& model) {
    Json doc;
    Json w = Json::object();
    for (std::size_t i = 0; i < CANDIDATE_FEATURES; ++i)
        w[std::string(feature_name(static_cast<CandidateFeature>(i)))] = model.weights[i];
    doc["weights"] = w;
    doc["style_weight"] = model.style_weight;
    doc["max_loss_cp"] = model.max_loss_cp;
    // Zero stands for not recorded, so it is left out.
    if (model.penalty > 0.0) doc["penalty"] = model.penalty;
    doc["book_last_fullmove"] = model.book_last_fullmove;
    return doc;
}

}  // namespace

std::string FittedModel::to_json() const {
    Json doc;
    // from_json() does not read this number; it goes by the presence of 'move_model'.
    doc["version"] = move_model.empty() ? 1 : 2;
    doc["search"] = {{"deep_multipv", search.deep_multipv},
                     {"deep_share", search.deep_share},
                     {"wide_multipv", search.wide_multipv}};
    // Merged into the top level, not nested, because read_choice() looks for these keys beside
    // 'search'.
    doc.update(choice_json(*this));
    if (!move_model.empty()) {
        doc["move_model"] = move_model;
        if (without_move_model) doc["without_move_model"] = choice_json(*without_move_model);
    }
    return doc.dump(2);
}

// The order matters: the top-level choice is read before the fallback, which starts as a copy of
// it and inherits what its own object leaves out.
FittedModel FittedModel::from_json(std::string_view text) {
    const auto read = read_json<Json>(text);
    if (!read.document) throw std::invalid_argument(read.problem);
    const Json& doc = *read.document;
    if (!doc.is_object()) throw std::invalid_argument("not a JSON object");
    FittedModel model;
    if (const auto s = doc.find("search"); s != doc.end()) {
        if (!s->is_object()) throw std::invalid_argument("'search' is not an object");
        model.search.deep_multipv = std::clamp(member(*s, "deep_multipv", model.search.deep_multipv), 1, 500);
        model.search.deep_share = std::clamp(member(*s, "deep_share", model.search.deep_share), 0.05, 1.0);
        model.search.wide_multipv = std::clamp(member(*s, "wide_multipv", model.search.wide_multipv), 1, 500);
    }
    read_choice(doc, model);
    if (const auto m = doc.find("move_model"); m != doc.end()) {
        if (!m->is_string() || (*m != MOVE_MODEL_PERSONAL && *m != MOVE_MODEL_BASE))
            throw std::invalid_argument("'move_model' is neither \"personal\" nor \"base\"");
        model.move_model = m->get<std::string>();
        const auto without = doc.find("without_move_model");
        if (without == doc.end() || !without->is_object())
            throw std::invalid_argument("a move model but no 'without_move_model' object");
        // Documents written before the fallback kept its own book give it
        // the top level's.
        auto fallback = std::make_shared<FittedModel>(model);
        // The copy already carries the network's name and the top level's weights. Both are
        // cleared: the fallback must not ask for a network, and a feature it does not list must
        // weigh 0, not what the main choice gives it. The search plan and the limits stay as
        // inherited defaults.
        fallback->move_model.clear();
        fallback->weights = {};
        read_choice(*without, *fallback);
        // The fallback is played when there is no network view, so a weight on such a feature
        // would mean it was fitted with one.
        for (std::size_t i = 0; i < CANDIDATE_FEATURES; ++i)
            if (is_move_model_feature(static_cast<CandidateFeature>(i)) && fallback->weights[i] != 0.0)
                throw std::invalid_argument("'without_move_model' weighs the move model");
        model.without_move_model = std::move(fallback);
    }
    return model;
}

}  // namespace ostrimel::fitted
