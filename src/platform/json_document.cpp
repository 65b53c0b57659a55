/*
 * Shortens text for messages; 80 bytes pass whole, 81 are cut and counted.
 */
#include "platform/json_document.h"

namespace ostrimel {

std::string text_excerpt(std::string_view text) {
    if (text.size() <= EXCERPT_CHARS) return std::string(text);
    return fmt::format("{}... ({} bytes)", text.substr(0, EXCERPT_CHARS), text.size());
}

}  // namespace ostrimel
