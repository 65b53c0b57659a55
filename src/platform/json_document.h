// The one way this program reads a JSON text it did not just write itself
// (personality documents and rows, cache rows, profile and replay files).
// The nesting is checked before the library sees the text: its values are
// copied and written out by recursion, so a text nested thousands deep would
// exhaust the stack far from where it was read. And no error message quotes
// more than the start of a text or a value: a whole document in a message
// is unreadable at best and, written out, the same recursion at worst.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_depth.h"

namespace ostrimel {

// How much of a text or a value a message quotes.
inline constexpr std::size_t EXCERPT_CHARS = 80;

// The text, or its first EXCERPT_CHARS bytes and its length when longer.
std::string text_excerpt(std::string_view text);

enum class JsonFault { None, TooDeep, NotJson };

template <class Json>
struct JsonRead {
    std::optional<Json> document;  // no value unless fault is None
    JsonFault fault = JsonFault::None;
    std::string problem;  // why there is no document, for a log line or an error
};

// The document of the text: refused unread when it nests deeper than
// MAX_JSON_DEPTH, refused when it is not JSON.
template <class Json = nlohmann::ordered_json>
JsonRead<Json> read_json(std::string_view text) {
    if (!json_depth_acceptable(text))
        return {std::nullopt, JsonFault::TooDeep, fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH)};
    Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return {std::nullopt, JsonFault::NotJson, "not valid JSON"};
    return {std::move(document), JsonFault::None, {}};
}

namespace detail {

// Writes no more than the excerpt needs: each level adds a bracket before it
// goes deeper, so the recursion ends within EXCERPT_CHARS levels whatever
// the value's nesting.
// A text cut to the excerpt's length, as a JSON string (a cut inside a
// UTF-8 sequence is written as a replacement character, not an error).
template <class Json>
std::string quoted_start(const typename Json::string_t& text) {
    return Json(text.substr(0, EXCERPT_CHARS + 1)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class Json>
void write_excerpt(const Json& value, std::string& out) {
    if (out.size() > EXCERPT_CHARS) return;
    if (value.is_string()) {
        out += quoted_start<Json>(value.template get_ref<const typename Json::string_t&>());
        return;
    }
    if (!value.is_structured()) {
        out += value.dump();
        return;
    }
    const bool object = value.is_object();
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end() && out.size() <= EXCERPT_CHARS; ++it) {
        if (!first) out += ',';
        first = false;
        if (object) out += quoted_start<Json>(it.key()) + ':';
        write_excerpt(*it, out);
    }
    out += object ? '}' : ']';
}

}  // namespace detail

// A value as a message shows it: its compact JSON text, cut like text_excerpt.
template <class Json>
std::string json_excerpt(const Json& value) {
    std::string out;
    detail::write_excerpt(value, out);
    return text_excerpt(out);
}

}  // namespace ostrimel
