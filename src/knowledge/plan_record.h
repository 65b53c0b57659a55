// Reading members of stored plan records: the plan matcher and the plan
// scorers read the same JSON objects and must treat odd members alike.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "knowledge/errors.h"
#include "knowledge/personality_db.h"
#include "platform/json_document.h"

namespace ostrimel::knowledge {

// A member that is present and not null (null counts as absent).
inline const Json* plan_member(const Json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The same, failing with MalformedDocument when the member has another form.
inline const Json* typed_plan_member(const Json& object, std::string_view name, bool (Json::*is_form)() const noexcept,
                                     std::string_view form) {
    const Json* value = plan_member(object, name);
    if (value && !((*value).*is_form)())
        throw MalformedDocument(fmt::format("plan record: {} is {}, not {}", name, json_excerpt(*value), form));
    return value;
}

}  // namespace ostrimel::knowledge
