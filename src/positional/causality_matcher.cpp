/*
 * Loads learned causal links from JSON and scores a chess move by whether it carries out a theme
 * those links lead to. Loading passes from from_json_string through the two readers to the
 * constructor, which groups the links by prerequisite. Scoring takes the themes of the position,
 * lets a ChainWalk follow the grouped links to a sorted list of targets, and looks for those among
 * the themes of the move. Themes are matched as plain strings, so the document must spell them as
 * the theme detection does.
 */
#include "positional/causality_matcher.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "platform/json_document.h"
#include "platform/log.h"

namespace ostrimel::positional {

using Json = nlohmann::ordered_json;

namespace {

namespace key = causality_document;

// Reads an optional member, the default when the key is absent; a member of
// the wrong type throws the reader's type error.
template <class T>
T member_or(const Json& object, std::string_view key, T fallback) {
    const auto it = object.find(key);
    // A key that is present with a null value does not count as absent: it goes on to the checks
    // or the conversion below and throws.
    if (it == object.end()) return fallback;
    // The reader would turn true into 1, and 1e300 into an integer with
    // undefined behaviour; only numbers of the right kind pass.
    if constexpr (std::is_integral_v<T>) {
        if (!it->is_number_integer()) {
            throw std::runtime_error(fmt::format("\"{}\" is not an integer: {}", key, json_excerpt(*it)));
        }
    } else if constexpr (std::is_arithmetic_v<T>) {
        if (!it->is_number())
            throw std::runtime_error(fmt::format("\"{}\" is not a number: {}", key, json_excerpt(*it)));
    }
    return it->template get<T>();
}

std::string required_string(const Json& link, std::string_view key) {
    const auto it = link.find(key);
    if (it == link.end()) throw std::runtime_error(fmt::format("causal link without \"{}\"", key));
    return it->get<std::string>();
}

// Keeps the document's order, which later decides which chain reaches a theme first. A missing
// array gives no links, whereas one malformed entry throws and so loses all of them.
std::vector<CausalLink> read_links(const Json& document) {
    std::vector<CausalLink> links;
    const auto it = document.find(key::CAUSAL_LINKS);
    if (it == document.end()) return links;
    if (!it->is_array()) throw std::runtime_error(fmt::format("\"{}\" is not an array", key::CAUSAL_LINKS));
    for (const Json& item : *it) {
        if (!item.is_object()) throw std::runtime_error("a causal link is not an object");
        // A link without a lift gets 1.0 and so falls below MIN_LIFT. The test is strict, so 1.2
        // itself is dropped too. A lift that is not a number still throws.
        const double lift = member_or<double>(item, key::LIFT, 1.0);
        // A weak link is not inspected further: it may lack the other keys.
        if (!(lift > CausalityMatcher::MIN_LIFT)) continue;
        links.push_back(CausalLink{required_string(item, key::PREREQUISITE), required_string(item, key::ENABLES), lift,
                                   member_or<std::string>(item, key::STRENGTH, "weak"),
                                   member_or<std::int64_t>(item, key::OCCURRENCES, 0)});
    }
    return links;
}

std::map<std::string, std::int64_t> read_theme_counts(const Json& document) {
    std::map<std::string, std::int64_t> counts;
    const auto it = document.find(key::THEME_COUNTS);
    if (it == document.end()) return counts;
    if (!it->is_object()) throw std::runtime_error(fmt::format("\"{}\" is not an object", key::THEME_COUNTS));
    for (const auto& [theme, count] : it->items()) {
        if (!count.is_number_integer()) {
            throw std::runtime_error(fmt::format("theme count of \"{}\" is not an integer", theme));
        }
        counts[theme] = count.get<std::int64_t>();
    }
    return counts;
}

// Depth-first walk with one visited set shared by every branch: a theme is
// reached once, by the first chain in walk order.
class ChainWalk {
public:
    // Serves one search: visited_ and targets_ only grow during it, and links_ is a reference, so
    // the map must outlive the object.
    ChainWalk(const std::unordered_map<std::string, std::vector<CausalLink>>& links, int max_depth)
        : links_(links), max_depth_(max_depth) {}

    // Each link followed uses up one level, so a max_depth of 3 allows chains of up to three
    // links, and 0 yields no targets. The active themes are not marked as visited, so a link
    // leading back to one of them still makes it a target.
    void walk(const std::vector<std::string>& current, const std::vector<std::string>& path, int depth, double lift) {
        if (depth >= max_depth_) return;
        for (const std::string& theme : current) {
            const auto it = links_.find(theme);
            if (it == links_.end()) continue;
            for (const CausalLink& link : it->second) follow(link, path, depth, lift);
        }
    }

    std::vector<ChainTarget> take_sorted() {
        std::stable_sort(targets_.begin(), targets_.end(),
                         [](const ChainTarget& a, const ChainTarget& b) { return a.lift > b.lift; });
        return std::move(targets_);
    }

private:
    // Marking the theme before recursing is what ends a cycle: with links from a to b and from b
    // to a, the second arrival at b stops. Lifts multiply along the chain, so links of 1.5 and 2.0
    // give the second theme a lift of 3.0.
    void follow(const CausalLink& link, const std::vector<std::string>& path, int depth, double lift) {
        if (!visited_.insert(link.enables).second) return;
        const double new_lift = lift * link.lift;
        // A fresh copy for each link keeps sibling branches out of each other's paths.
        std::vector<std::string> new_path = path;
        new_path.push_back(link.enables);
        targets_.push_back(ChainTarget{link.enables, new_lift, new_path});
        walk({link.enables}, new_path, depth + 1, new_lift);
    }

    const std::unordered_map<std::string, std::vector<CausalLink>>& links_;
    int max_depth_;
    std::unordered_set<std::string> visited_;
    std::vector<ChainTarget> targets_;
};

}  // namespace

std::optional<CausalityMatcher> CausalityMatcher::from_json_string(std::string player_name, std::string_view text) {
    try {
        const auto read = read_json<Json>(text);
        if (!read.document) throw std::runtime_error(read.problem);
        const Json& document = *read.document;
        if (!document.is_object()) throw std::runtime_error("the causality document is not a JSON object");
        auto links = read_links(document);
        auto counts = read_theme_counts(document);
        return CausalityMatcher(std::move(player_name), std::move(links), std::move(counts));
    } catch (const std::exception& e) {
        log::error("Could not parse causality data: {}", e.what());
        return std::nullopt;
    }
}

CausalityMatcher::CausalityMatcher(std::string player_name, std::vector<CausalLink> causal_links,
                                   std::map<std::string, std::int64_t> theme_counts)
    : player_name_(std::move(player_name)),
      causal_links_(std::move(causal_links)),
      theme_counts_(std::move(theme_counts)) {
    // Reads the member because the parameter has been moved from. Links of one prerequisite keep
    // their list order, which is the order the walk follows.
    for (const CausalLink& link : causal_links_) links_by_prereq_[link.prerequisite].push_back(link);
    log::info("CausalityMatcher loaded: {} links, {} themes for {}", causal_links_.size(), theme_counts_.size(),
              player_name_);
}

ThemeSet CausalityMatcher::detect_position_themes(const chess::Board& board) const {
    // The namespace qualifier is needed: the bare name would find this member function again and
    // recurse without end.
    return positional::detect_position_themes(board);
}

std::vector<ThemeMatch> CausalityMatcher::detect_move_themes(const chess::Board& board, chess::Move move) const {
    return positional::detect_move_themes(board, move);
}

std::vector<ChainTarget> CausalityMatcher::find_chain_targets(const ThemeSet& active_themes, int max_depth) const {
    // The same list is the starting point and the head of every path, so a path names all active
    // themes, including those with no part in the chain.
    const std::vector<std::string> start(active_themes.begin(), active_themes.end());
    ChainWalk walk(links_by_prereq_, max_depth);
    walk.walk(start, start, 0, 1.0);
    return walk.take_sorted();
}

CausalityScore CausalityMatcher::score_move_causality(const chess::Board& board, chess::Move move,
                                                      const ThemeSet* active_themes,
                                                      const std::vector<ChainTarget>* chain_targets) const {
    // The active themes only feed the chain search: callers that pass the
    // targets skip both.
    std::vector<ChainTarget> found;
    if (!chain_targets) {
        found = active_themes ? find_chain_targets(*active_themes, DEFAULT_CHAIN_DEPTH)
                              : find_chain_targets(detect_position_themes(board), DEFAULT_CHAIN_DEPTH);
        chain_targets = &found;
    }
    if (chain_targets->empty()) return {};
    const auto move_themes = detect_move_themes(board, move);
    if (move_themes.empty()) return {};

    CausalityScore best;
    for (const ChainTarget& target : *chain_targets) {
        for (const ThemeMatch& match : move_themes) {
            if (match.theme != target.theme) continue;
            // A lift of 3.0 with confidence 0.8 gives 2.0 * 0.03 * 0.8 = 0.048; at confidence 1.0
            // the cap is reached at a lift of 5.0.
            const double boost = std::min(MAX_BOOST, (target.lift - 1.0) * 0.03 * match.confidence);
            // Strictly greater, so the first of several equal boosts keeps its reason. A lift of
            // 1.0 or less, possible when links are handed straight to the constructor, cannot beat
            // the initial 0.0.
            if (boost > best.boost) {
                best.boost = boost;
                best.reason = fmt::format("{} (chain: {}, lift: {:.1f})", match.theme, fmt::join(target.path, " -> "),
                                          target.lift);
            }
        }
    }
    return best;
}

}  // namespace ostrimel::positional
