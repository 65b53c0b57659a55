// Which decider a personality gets, and the Style Weight it was fitted at,
// from what its database holds.
#include "engine/deciders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/personality_fixture.h"
#include "fitted/fitted_decider.h"
#include "handset/handset_decider.h"
#include "knowledge/personality_db.h"
#include "support/test_support.h"
#include "uci_client/connection.h"

namespace ostrimel::engine {
namespace {

using testing::TempDir;

// Each case writes a personality into its own folder, opens the resulting database and puts two
// questions to it: which style weight its fitted document was made at, and which kind of decider
// it yields. Both answers rest on the same config row, so a document that is refused must give
// neither a weight nor the fitted decider.
TEST(Deciders, AFittedDocumentMakesTheFittedChoiceElseTheHandSetOne) {
    struct Case {
        const char* name;
        std::optional<std::string> document;  // the fitted document, none for an unfitted personality
        bool fitted;
        std::optional<double> style_weight;
    };
    // The second document names no weight and still expects 0.5, the default for a fit that is
    // accepted.
    const Case cases[] = {
        {"fitted at 0.35", R"({"weights": {"loss": -1}, "style_weight": 0.35})", true, 0.35},
        {"fitted without a weight of its own", R"({"weights": {"loss": -1}})", true, 0.5},
        {"a document that is refused", R"({"weights": {"elegance": 1}})", false, std::nullopt},
        {"no fitted document", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fixture::Personality personality;
        if (c.document) personality.config = {{"fitted_decision", *c.document}};
        fixture::write_personality(dir.path(), personality);
        const Database db = knowledge::open_personality_database(dir.path() / "data" / "ostrimel.db");
        EXPECT_EQ(fitted_style_weight(db), c.style_weight);
        uci_client::Connection client(dir.path() / "no_such_engine");
        const auto decider = personality_decider(db, {dir.path() / "data", dir.path(), "ostrimel"}, client);
        // The cast gives null for another type and for a null pointer, so this pair of checks also
        // fails if no decider came back.
        EXPECT_EQ(dynamic_cast<const fitted::FittedDecider*>(decider.get()) != nullptr, c.fitted);
        EXPECT_EQ(dynamic_cast<const handset::HandSetDecider*>(decider.get()) != nullptr, !c.fitted);
    }
}

}  // namespace
}  // namespace ostrimel::engine
