/*
 * Builds a reference analysis from engine output, measures how much a move loses against its best
 * line, and caches analyses in an SQLite table. analysis_from_lines makes the list of moves and
 * scores that loss_of compares; ReferenceCache stores that list as JSON under position and depth.
 */
#include "evaluation/reference.h"

#include <algorithm>
#include <climits>

#include <nlohmann/json.hpp>

#include "platform/json_document.h"
#include "uci_client/info_line.h"

namespace ostrimel::evaluation {

// Best and worst are taken over all lines, whatever their order. With scores 40, 10 and -30, the
// last move loses 70; a move not among the lines is charged the same 70, with the flag set to
// true. Without lines there is no answer.
std::optional<ReferenceAnalysis::Loss> ReferenceAnalysis::loss_of(const std::string& move) const {
    if (lines.empty()) return std::nullopt;
    // Capping both sides of the difference keeps extreme scores from swamping it; a loss is at
    // most twice SCORE_CAP.
    const auto capped = [](int score) { return std::clamp(score, -SCORE_CAP, SCORE_CAP); };
    int best = INT_MIN, worst = INT_MAX;
    for (const auto& line : lines) {
        best = std::max(best, capped(line.score));
        worst = std::min(worst, capped(line.score));
    }
    const auto found =
        std::find_if(lines.begin(), lines.end(), [&](const ReferenceLine& line) { return line.move == move; });
    if (found == lines.end()) return Loss{best - worst, true};
    return Loss{best - capped(found->score), false};
}

ReferenceAnalysis analysis_from_lines(const std::vector<std::string>& lines) {
    ReferenceAnalysis analysis;
    for (const auto& [number, line] : uci_client::collect_multipv(lines)) {
        if (line.move.empty()) continue;
        analysis.lines.push_back({line.move, static_cast<int>(uci_client::folded_cp(line.score))});
    }
    return analysis;
}

// Creating the table only if absent lets an existing cache be reopened with its rows.
ReferenceCache::ReferenceCache(const std::filesystem::path& path) : db_(path, Database::Mode::ReadWriteCreate) {
    db_.execute(
        "CREATE TABLE IF NOT EXISTS reference_analysis ("
        " fen TEXT NOT NULL, depth INTEGER NOT NULL, lines TEXT NOT NULL,"
        " PRIMARY KEY (fen, depth))");
}

std::optional<ReferenceAnalysis> ReferenceCache::find(const std::string& fen, int depth) const {
    auto statement = db_.prepare("SELECT lines FROM reference_analysis WHERE fen = ?1 AND depth = ?2");
    // The depth is bound as text; SQLite's INTEGER affinity on the column converts it, so "12"
    // matches a stored 12.
    statement.bind_text(1, fen).bind_text(2, std::to_string(depth));
    if (!statement.step()) return std::nullopt;
    // A row this program did not write (or a damaged one) is searched again.
    const auto read = read_json<nlohmann::json>(statement.column_text(0));
    if (!read.document || !read.document->is_array()) return std::nullopt;
    const nlohmann::json& document = *read.document;
    ReferenceAnalysis analysis;
    for (const auto& item : document) {
        // One malformed entry discards the whole row, since a partial list could shift the best or
        // worst score.
        if (!item.is_object() || !item.contains("move") || !item["move"].is_string() || !item.contains("score") ||
            !item["score"].is_number_integer())
            return std::nullopt;
        analysis.lines.push_back({item["move"].get<std::string>(), item["score"].get<int>()});
    }
    return analysis;
}

// The primary key makes this replace an earlier analysis of the same position and depth.
void ReferenceCache::store(const std::string& fen, int depth, const ReferenceAnalysis& analysis) {
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    // Each entry becomes an object such as {"move":"e2e4","score":35}, the shape find() insists
    // on.
    for (const auto& line : analysis.lines) document.push_back({{"move", line.move}, {"score", line.score}});
    auto statement = db_.prepare("INSERT OR REPLACE INTO reference_analysis (fen, depth, lines) VALUES (?1, ?2, ?3)");
    statement.bind_text(1, fen).bind_text(2, std::to_string(depth)).bind_text(3, document.dump());
    statement.step();
}

}  // namespace ostrimel::evaluation
