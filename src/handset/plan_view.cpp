/*
 * Turns JSON plan records into PlanView values that own their texts, in the order the records come
 * in. read_plan_views checks that each record is an object and passes it to read_plan_view, which
 * fetches the members through array_or_empty and text_field and hands nested themes and
 * collaborations to their own readers. An exception from any of them ends the whole read, so
 * callers get all the views or none. first_characters stands apart and shortens UTF-8 text for the
 * reason labels.
 */
#include "handset/plan_view.h"

#include <algorithm>

#include <fmt/format.h>

#include "knowledge/errors.h"
#include "knowledge/personality_layout.h"
#include "knowledge/plan_record.h"
#include "platform/json_document.h"

namespace ostrimel::handset {

namespace {

namespace key = knowledge::layout::plan;

using knowledge::Json;
using knowledge::MalformedDocument;
using knowledge::plan_member;
using knowledge::typed_plan_member;

// Returns a reference so that callers can loop without a null check. It points either into
// `object`, which must then outlive the loop, or to the shared static empty array.
const Json& array_or_empty(const Json& object, std::string_view name) {
    static const Json EMPTY = Json::array();
    const Json* value = typed_plan_member(object, name, &Json::is_array, "an array");
    return value ? *value : EMPTY;
}

std::optional<std::string> text_field(const Json& object, std::string_view name) {
    const Json* value = typed_plan_member(object, name, &Json::is_string, "a text");
    return value ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

// Elements that are not texts are dropped, so the result can be shorter than the array and
// positions need not correspond.
std::vector<std::string> texts_of(const Json& array) {
    std::vector<std::string> texts;
    for (const Json& element : array)
        if (element.is_string()) texts.push_back(element.get<std::string>());
    return texts;
}

PlanThemeObject read_theme_object(const Json& element) {
    const std::optional<std::string> theme = text_field(element, key::THEME);
    if (!theme)
        throw MalformedDocument(fmt::format("plan record: theme object without theme: {}", json_excerpt(element)));
    PlanThemeObject object{*theme, texts_of(array_or_empty(element, key::SQUARES)), 0};
    if (const Json* piece = typed_plan_member(element, key::PRIMARY_PIECE, &Json::is_number, "a number"))
        object.primary_piece = piece->get<double>();
    return object;
}

PlanCollaboration read_collaboration(const Json& element) {
    if (!element.is_object())
        throw MalformedDocument(fmt::format("plan record: collaboration {} is not an object", json_excerpt(element)));
    PlanCollaboration collaboration{texts_of(array_or_empty(element, key::CONVERGENCE_SQUARES)), {}};
    // Unlike the collaboration itself, an unusable entry is skipped rather than refused:
    // ["knight", "f3"] yields "knight", while ["knight"] yields nothing.
    for (const Json& entry : array_or_empty(element, key::PIECES))
        if (entry.is_array() && entry.size() >= 2 && entry[0].is_string())
            collaboration.piece_names.push_back(entry[0].get<std::string>());
    return collaboration;
}

PlanView read_plan_view(const Json& plan, double plan_score) {
    PlanView view;
    view.plan_score = plan_score;
    if (auto name = text_field(plan, key::NAME)) view.name = std::move(*name);
    // A theme may be an object or a plain text. Both forms feed theme_names, but only objects
    // reach theme_objects and with it the square bonus. Repeated names are dropped from
    // theme_names alone; repeated objects all stay, as their squares may differ.
    for (const Json& element : array_or_empty(plan, key::THEMES)) {
        std::string name;
        if (element.is_object()) {
            view.theme_objects.push_back(read_theme_object(element));
            name = view.theme_objects.back().theme;
        } else if (element.is_string()) {
            name = element.get<std::string>();
        } else {
            throw MalformedDocument(fmt::format("plan record: theme {} is not a text", json_excerpt(element)));
        }
        if (std::find(view.theme_names.begin(), view.theme_names.end(), name) == view.theme_names.end())
            view.theme_names.push_back(std::move(name));
    }
    view.achievement_move = text_field(plan, key::ACHIEVEMENT_MOVE);
    view.achievement = text_field(plan, key::ACHIEVEMENT).value_or("");
    for (const Json& element : array_or_empty(plan, key::COLLABORATIONS))
        view.collaborations.push_back(read_collaboration(element));
    return view;
}

}  // namespace

std::vector<PlanView> read_plan_views(const std::vector<knowledge::ScoredPlan>& plans) {
    std::vector<PlanView> views;
    views.reserve(plans.size());
    for (const auto& [record, score] : plans) {
        if (!record.is_object())
            throw MalformedDocument(
                fmt::format("strategic plan record is not a JSON object: {}", json_excerpt(record)));
        views.push_back(read_plan_view(record, score));
    }
    return views;
}

// Each turn takes one lead byte and the continuation bytes after it, so a character is not cut in
// half: "é" with a count of 1 gives both of its bytes. Shorter text comes back whole.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        // Continuation bytes belong to the character before them.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace ostrimel::handset
