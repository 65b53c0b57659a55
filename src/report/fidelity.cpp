/*
 * Reads the JSON of a replay into a Fidelity. The core (positions, and for each setting a name,
 * top-1 counts and phases) is required, and a fault there throws std::invalid_argument saying
 * where it lies. The descriptive fields and the position-by-position sample are optional and are
 * passed over when absent or of the wrong type. Settings are read first, in file order; then their
 * answers are compared with the player's moves to fill in the paired differences against the first
 * setting. That second step relies on a setting and its JSON entry sharing one index.
 */
#include "report/fidelity.h"

#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_document.h"

namespace ostrimel::report {

namespace {

using Json = nlohmann::json;

// The evaluation's phase labels (positional::to_string) by report phase.
const std::map<std::string, ReportPhase>& phase_of_label() {
    // Built on first use and then shared. The keys come from to_string itself, so a renamed label
    // is followed here, but a new game phase must be added to the list or its label is rejected as
    // unknown.
    static const std::map<std::string, ReportPhase> MAP = [] {
        std::map<std::string, ReportPhase> m;
        for (const auto phase : {positional::GamePhase::OPENING, positional::GamePhase::EARLY_MIDDLEGAME,
                                 positional::GamePhase::MIDDLEGAME, positional::GamePhase::LATE_MIDDLEGAME,
                                 positional::GamePhase::ENDGAME})
            m.emplace(std::string(positional::to_string(phase)), report_phase(phase));
        return m;
    }();
    return MAP;
}

// Returns a reference into doc, which must outlive it. On a value that is not an object find()
// gives end(), so that too is reported as a missing member.
const Json& member(const Json& doc, std::string_view name, std::string_view where) {
    const auto it = doc.find(name);
    if (it == doc.end()) throw std::invalid_argument(fmt::format("{} has no '{}'", where, name));
    return *it;
}

// The type is tested before get(), which would otherwise throw the library's own exception on
// text. A number written as 12.0 is a float to the parser and is refused.
long long count_of(const Json& doc, std::string_view name, std::string_view where) {
    const Json& value = member(doc, name, where);
    if (!value.is_number_integer() || value.get<long long>() < 0)
        throw std::invalid_argument(fmt::format("'{}' of {} is not a count", name, where));
    return value.get<long long>();
}

// Guarantees 0 <= matches <= positions for every count that reaches the report.
evaluation::MatchCount match_of(const Json& doc, std::string_view where) {
    if (!doc.is_object()) throw std::invalid_argument(fmt::format("{} is not an object", where));
    evaluation::MatchCount count{count_of(doc, "positions", where), count_of(doc, "matches", where)};
    if (count.matches > count.positions)
        throw std::invalid_argument(fmt::format("{} has more matches than positions", where));
    return count;
}

// The name is read first so that later messages can quote the setting they concern.
FidelitySetting setting_of(const Json& engine) {
    FidelitySetting s;
    const Json& name = member(engine, "name", "a setting");
    if (!name.is_string()) throw std::invalid_argument("a setting's 'name' is not text");
    s.name = name.get<std::string>();
    const std::string where = fmt::format("setting '{}'", s.name);
    s.all = match_of(member(engine, "top1", where), where + " top1");
    const Json& phases = member(engine, "phases", where);
    if (!phases.is_object()) throw std::invalid_argument(where + ": 'phases' is not an object");
    for (const auto& [label, value] : phases.items()) {
        const auto found = phase_of_label().find(label);
        // An unknown label is an error here, since dropping it would lose its positions from the
        // phase sums; sample_of merely leaves such a move without a phase.
        if (found == phase_of_label().end())
            throw std::invalid_argument(fmt::format("{}: unknown phase '{}'", where, label));
        const auto count = match_of(value, fmt::format("{} phase {}", where, label));
        // Added, not assigned, because several labels may lead to one report phase: 40 of 100 and
        // 30 of 50 make 70 of 150.
        auto& sum = s.phases[static_cast<std::size_t>(found->second)];
        sum.positions += count.positions;
        sum.matches += count.matches;
    }
    if (const auto it = engine.find("eval_given_away"); it != engine.end() && it->is_object()) {
        if (const auto avg = it->find("average_cp"); avg != it->end() && avg->is_number())
            s.given_away_cp = avg->get<double>();
    }
    return s;
}

// A move without a phase still counts in the comparison over all positions.
struct SampleMove {
    std::string player_move;
    std::optional<ReportPhase> phase;
};

// One malformed entry discards the whole sample: skipping it would shift the later moves against
// the answers, which are matched by index.
std::vector<SampleMove> sample_of(const Json& doc) {
    std::vector<SampleMove> sample;
    const auto it = doc.find("sample");
    if (it == doc.end() || !it->is_array()) return sample;
    for (const Json& p : *it) {
        if (!p.is_object() || !p.contains("player_move") || !p["player_move"].is_string()) return {};
        SampleMove m{p["player_move"].get<std::string>(), std::nullopt};
        if (const auto ph = p.find("phase"); ph != p.end() && ph->is_string()) {
            const auto found = phase_of_label().find(ph->get<std::string>());
            if (found != phase_of_label().end()) m.phase = found->second;
        }
        sample.push_back(std::move(m));
    }
    return sample;
}

// Matches of one setting's answers, position by position; empty when the
// JSON keeps no answers for every sampled position.
std::vector<bool> matches_of(const Json& engine, const std::vector<SampleMove>& sample) {
    const auto it = engine.find("answers");
    if (it == engine.end() || !it->is_array() || it->size() != sample.size()) return {};
    std::vector<bool> matches;
    // An answer that is not text, such as null, counts as a miss and keeps its place, so the
    // indexes stay aligned. Moves are compared as exact text.
    for (std::size_t i = 0; i < sample.size(); ++i)
        matches.push_back((*it)[i].is_string() && (*it)[i].get<std::string>() == sample[i].player_move);
    return matches;
}

// Expects matches and sample of equal length. Filtering two settings by the same sample keeps
// their results aligned.
std::vector<bool> only_phase(const std::vector<bool>& matches, const std::vector<SampleMove>& sample,
                             ReportPhase phase) {
    std::vector<bool> out;
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (sample[i].phase == phase) out.push_back(matches[i]);
    return out;
}

// Leaves the paired fields unset wherever answers are lacking; the chart skips those.
void add_paired(Fidelity& fidelity, const Json& engines, const std::vector<SampleMove>& sample) {
    if (sample.empty() || fidelity.settings.size() < 2) return;
    const auto first = matches_of(engines[0], sample);
    // Every pair needs the first setting's answers, so without them there is nothing to do;
    // another setting without answers is skipped alone.
    if (first.empty()) return;
    for (std::size_t s = 1; s < fidelity.settings.size(); ++s) {
        const auto other = matches_of(engines[s], sample);
        if (other.empty()) continue;
        fidelity.settings[s].against_first = evaluation::paired_difference(first, other);
        for (const ReportPhase phase : ALL_REPORT_PHASES) {
            // Both lists have the same length, so testing one is enough. A phase absent from the
            // sample stays unset.
            const auto a = only_phase(first, sample, phase), b = only_phase(other, sample, phase);
            if (!a.empty())
                fidelity.settings[s].phase_against_first[static_cast<std::size_t>(phase)] =
                    evaluation::paired_difference(a, b);
        }
    }
}

}  // namespace

Fidelity read_fidelity(std::string_view json_text) {
    const auto read = read_json<Json>(json_text);
    if (!read.document) throw std::invalid_argument(read.problem);
    const Json& doc = *read.document;
    if (!doc.is_object()) throw std::invalid_argument("not a JSON object");
    Fidelity fidelity;
    if (const auto it = doc.find("player"); it != doc.end() && it->is_string())
        fidelity.player = it->get<std::string>();
    if (const auto it = doc.find("pgn"); it != doc.end() && it->is_string()) fidelity.pgn = it->get<std::string>();
    fidelity.positions = count_of(doc, "positions", "the replay");
    if (const auto it = doc.find("games_of_player"); it != doc.end() && it->is_number_integer())
        fidelity.games = it->get<int>();
    if (const auto it = doc.find("skip_plies"); it != doc.end() && it->is_number_integer())
        fidelity.skip_plies = it->get<int>();
    // A node limit takes precedence over a time limit when both are given.
    if (const auto it = doc.find("limit"); it != doc.end() && it->is_object()) {
        if (it->contains("nodes") && (*it)["nodes"].is_number_integer())
            fidelity.limit = fmt::format("{} nodes", (*it)["nodes"].get<long long>());
        else if (it->contains("movetime_ms") && (*it)["movetime_ms"].is_number_integer())
            fidelity.limit = fmt::format("{} ms a move", (*it)["movetime_ms"].get<long long>());
    }
    const Json& engines = member(doc, "engines", "the replay");
    if (!engines.is_array() || engines.empty()) throw std::invalid_argument("'engines' holds no setting");
    for (const Json& engine : engines) {
        if (!engine.is_object()) throw std::invalid_argument("a setting is not an object");
        fidelity.settings.push_back(setting_of(engine));
    }
    // Must follow the loop, as it writes into the finished settings.
    add_paired(fidelity, engines, sample_of(doc));
    return fidelity;
}

}  // namespace ostrimel::report
