// The causality matcher: rewards a candidate move that carries out a theme
// which the player's games show to follow, through learned causal links, from
// the themes present in the position.
//
// Contracts:
// - Built once from the personality's causality document, read-only after.
// - Not thread safe in the sense that it holds no locks; it keeps no state
//   between calls, so concurrent const use is fine.
// - The board is only read; move detection works on a copy.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chess/board.h"
#include "positional/causality_themes.h"

namespace ostrimel::positional {

// The members of the personality's causality document.
namespace causality_document {
inline constexpr std::string_view CAUSAL_LINKS = "causal_links";
inline constexpr std::string_view THEME_COUNTS = "theme_counts";
inline constexpr std::string_view PREREQUISITE = "prerequisite";
inline constexpr std::string_view ENABLES = "enables";
inline constexpr std::string_view LIFT = "lift";
inline constexpr std::string_view STRENGTH = "strength";
inline constexpr std::string_view OCCURRENCES = "occurrences";
}  // namespace causality_document

// One learned link: when `prerequisite` is present, `enables` tends to follow,
// `lift` times more often than usual.
struct CausalLink {
    std::string prerequisite;
    std::string enables;
    double lift = 1.0;
    std::string strength = "weak";  // stored only
    std::int64_t occurrences = 0;   // stored only

    friend bool operator==(const CausalLink&, const CausalLink&) = default;
};

// A theme reached from the active themes: the product of the lifts along
// the chain, and the path (the active themes, then each theme reached).
struct ChainTarget {
    std::string theme;
    double lift = 1.0;
    std::vector<std::string> path;
};

// The boost (0.0 to 0.12) of one move and why; the reason is empty when the
// boost is 0.0.
struct CausalityScore {
    double boost = 0.0;
    std::string reason;
};

class CausalityMatcher {
public:
    // Links weaker than this add nothing worth a chain, and are dropped at load.
    static constexpr double MIN_LIFT = 1.2;
    static constexpr double MAX_BOOST = 0.12;
    static constexpr int DEFAULT_CHAIN_DEPTH = 3;

    // Parses the causality document. Any failure (not JSON, wrong types, a
    // retained link without "prerequisite" or "enables") abandons the whole
    // document: logs "Could not parse causality data: {error}" at ERROR and
    // returns no matcher.
    static std::optional<CausalityMatcher> from_json_string(std::string player_name, std::string_view text);

    // Logs the load message at INFO.
    CausalityMatcher(std::string player_name, std::vector<CausalLink> causal_links,
                     std::map<std::string, std::int64_t> theme_counts);

    ThemeSet detect_position_themes(const chess::Board& board) const;
    std::vector<ThemeMatch> detect_move_themes(const chess::Board& board, chess::Move move) const;

    // Depth-first walk from the active themes over the links; each theme
    // becomes a target once, with the lift and path of the first chain that
    // reaches it. Highest lift first; equal lifts in order of discovery.
    std::vector<ChainTarget> find_chain_targets(const ThemeSet& active_themes,
                                                int max_depth = DEFAULT_CHAIN_DEPTH) const;

    // A caller that scores several moves of one position may compute the
    // active themes and the targets once and pass them; null means compute
    // them from the board.
    CausalityScore score_move_causality(const chess::Board& board, chess::Move move,
                                        const ThemeSet* active_themes = nullptr,
                                        const std::vector<ChainTarget>* chain_targets = nullptr) const;

    const std::string& player_name() const { return player_name_; }
    const std::vector<CausalLink>& causal_links() const { return causal_links_; }
    const std::map<std::string, std::int64_t>& theme_counts() const { return theme_counts_; }
    const std::unordered_map<std::string, std::vector<CausalLink>>& links_by_prereq() const { return links_by_prereq_; }

private:
    std::string player_name_;
    std::vector<CausalLink> causal_links_;
    std::map<std::string, std::int64_t> theme_counts_;
    std::unordered_map<std::string, std::vector<CausalLink>> links_by_prereq_;
};

}  // namespace ostrimel::positional
