// How deeply a JSON text nests its arrays and objects, found by a scan of
// the text alone. A document nested thousands deep is no personality data,
// and handing it to a JSON library (whose values are freed and copied by
// recursion) can exhaust the stack; readers refuse it before parsing.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrimel {

// Deeper than any document this program writes or reads by far.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// The deepest nesting of [ and { outside strings (an unterminated string
// or unbalanced brackets still give the depth reached).
std::size_t json_nesting_depth(std::string_view text);

// Whether the text nests no deeper than MAX_JSON_DEPTH.
inline bool json_depth_acceptable(std::string_view text) { return json_nesting_depth(text) <= MAX_JSON_DEPTH; }

}  // namespace ostrimel
