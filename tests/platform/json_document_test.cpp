#include "platform/json_document.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrimel {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonDocument, ReadsWhatNestsWithinTheLimitAndRefusesTheRest) {
    struct Case {
        std::string text;
        JsonFault fault;
        std::string problem;
    };
    const std::string at_limit = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
    const Case cases[] = {
        {R"({"e4": {"frequency": 3}})", JsonFault::None, ""},
        {at_limit, JsonFault::None, ""},
        {"[" + at_limit + "]", JsonFault::TooDeep, "nested deeper than 256 levels"},
        {std::string(100000, '[') + std::string(100000, ']'), JsonFault::TooDeep, "nested deeper than 256 levels"},
        // Unbalanced, and never handed to the library either.
        {std::string(100000, '{'), JsonFault::TooDeep, "nested deeper than 256 levels"},
        // Brackets inside strings are text.
        {"\"" + std::string(100000, '[') + "\"", JsonFault::None, ""},
        {"{\"unclosed\": [1, 2", JsonFault::NotJson, "not valid JSON"},
        {"", JsonFault::NotJson, "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto read = read_json<Json>(c.text);
        EXPECT_EQ(read.fault, c.fault);
        EXPECT_EQ(read.document.has_value(), c.fault == JsonFault::None);
        EXPECT_EQ(read.problem, c.problem);
    }
}

// A message quotes the start of a value, written as the library writes it,
// and never more, however large or deep the value.
TEST(JsonDocument, ExcerptsAreShortAndSafe) {
    EXPECT_EQ(json_excerpt(Json::parse(R"({"a": [0.1, 0.2], "b": "x"})")), R"({"a":[0.1,0.2],"b":"x"})");
    EXPECT_EQ(json_excerpt(Json("often")), "\"often\"");
    EXPECT_EQ(json_excerpt(Json(nullptr)), "null");

    Json wide = Json::array();
    for (int i = 0; i < 100000; ++i) wide.push_back(i);
    const std::string cut = json_excerpt(wide);
    EXPECT_EQ(cut.rfind("[0,1,2,3,", 0), 0u) << cut;
    EXPECT_LT(cut.size(), 2 * EXCERPT_CHARS);

    // Built in code, past any reader's limit: the excerpt still stops early.
    Json deep = Json::array();
    Json* inner = &deep;
    for (int i = 0; i < 100000; ++i) {
        inner->push_back(Json::array());
        inner = &inner->back();
    }
    EXPECT_EQ(json_excerpt(deep).rfind(std::string(EXCERPT_CHARS, '['), 0), 0u);

    // A long text is cut inside a character without failing.
    EXPECT_LT(json_excerpt(Json(std::string(1000, 'a') + "\xc3\xa9")).size(), 2 * EXCERPT_CHARS);
    EXPECT_NO_THROW(json_excerpt(Json(std::string(EXCERPT_CHARS, 'a') + "\xc3\xa9")));
    EXPECT_EQ(text_excerpt("short"), "short");
    EXPECT_EQ(text_excerpt(std::string(200, 'x')), std::string(EXCERPT_CHARS, 'x') + "... (200 bytes)");
}

}  // namespace
}  // namespace ostrimel
