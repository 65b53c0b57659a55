/*
 * Turns PGN text into PgnGame values and back. PgnReader::next() goes line by line, sending tag
 * lines to read_tag and other text to read_movetext, until a result marker, the tags of a
 * following game or the end of the input closes the game. Whether a comment or variation is open
 * is kept in members, because both may run over several lines. A tag line that belongs to the next
 * game is held in pending_, so next() must be called on the same reader to get it. to_pgn writes
 * tags, wrapped moves and result.
 */
#include "chess/pgn.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "platform/log.h"
#include "platform/text.h"

namespace ostrimel::chess {

namespace {

bool is_result(std::string_view token) {
    return token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "*";
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// [Name "value"] and nothing else on the line: the start of a game's tags,
// which no move text and hardly any comment consists of.
bool is_whole_tag_pair(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] != '[') return false;
    ++i;
    const std::size_t name = i;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) != 0 || line[i] == '_')) ++i;
    if (i == name || i == line.size() || !is_blank(line[i])) return false;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] != '"') return false;
    // The character after a backslash is skipped, so an escaped quote does not end the value. A
    // backslash at the end of the line carries i one past the size, hence the >= in the check
    // below.
    for (++i; i < line.size() && line[i] != '"'; ++i)
        if (line[i] == '\\') ++i;
    if (i >= line.size()) return false;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] != ']') return false;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i == line.size();
}

// "12." or "12..." before a move, possibly glued to it ("12.e4").
std::string_view strip_move_number(std::string_view token) {
    std::size_t i = 0;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    // Digits with no dot after them are returned whole: castling written "0-0" stays as it is,
    // while "12...e4" becomes "e4" and "12." becomes empty.
    if (i == 0 || i == token.size() || token[i] != '.') return token;
    while (i < token.size() && token[i] == '.') ++i;
    return token.substr(i);
}

}  // namespace

std::optional<std::string> PgnGame::tag(std::string_view name) const {
    for (const auto& [key, value] : tags) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<std::string> PgnGame::starting_fen() const { return tag("FEN"); }

namespace {

std::string escaped_tag_value(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Side to move and move number of the first move, from the FEN tag's second
// and sixth fields ("w", 1 when absent or unreadable: numbering only).
std::pair<bool, long> first_move_number(const PgnGame& game) {
    const auto fen = game.starting_fen();
    if (!fen) return {true, 1};
    const auto fields = split_tokens(*fen);
    // Anything but "b" counts as White to move, a missing field included.
    const bool white = fields.size() < 2 || fields[1] != "b";
    long number = 1;
    if (fields.size() >= 6) {
        number = 0;
        for (const char c : fields[5]) {
            // The bound is tested before the multiplication, so number never passes 10,000,009 and
            // fits even a 32-bit long.
            if (!is_ascii_digit(c) || number > 1'000'000) return {white, 1};
            number = number * 10 + (c - '0');
        }
        number = std::max(number, 1L);
    }
    return {white, number};
}

}  // namespace

std::string to_pgn(const PgnGame& game) {
    std::string out;
    for (const auto& [name, value] : game.tags) out += "[" + name + " \"" + escaped_tag_value(value) + "\"]\n";
    out += '\n';

    std::string line;
    const auto add = [&](const std::string& token) {
        // The 1 is the space before the token: after 76 characters a token of 3 still fits (80),
        // one of 4 starts a new line. A token longer than 80 gets a line to itself, uncut.
        if (!line.empty() && line.size() + 1 + token.size() > 80) {
            out += line + '\n';
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += token;
    };
    auto [white, number] = first_move_number(game);
    for (std::size_t m = 0; m < game.moves.size(); ++m) {
        // Number and move go in as one token, so wrapping never parts them. A Black move is
        // numbered only when it comes first: from a FEN with Black to move at 12 the text runs
        // "12... Nf6 13. e4 e5".
        if (white)
            add(std::to_string(number) + ". " + game.moves[m]);
        else if (m == 0)
            add(std::to_string(number) + "... " + game.moves[m]);
        else
            add(game.moves[m]);
        if (!white) ++number;
        white = !white;
    }
    add(game.result.empty() ? "*" : game.result);
    out += line + "\n\n";
    return out;
}

bool PgnReader::read_line(std::string& line) {
    if (!std::getline(in_, line)) return false;
    ++line_number_;
    // A UTF-8 byte order mark can only open the stream. Left in place, it would hide the '[' of
    // the first tag from next().
    if (first_line_ && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first_line_ = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Expects line[0] to be '[', which next() ensures by cutting the leading blanks. The closing
// bracket is not required: a value without an end quote runs to the end of the line, and a tag
// without any quote gets an empty value.
void PgnReader::read_tag(std::string_view line, PgnGame& game) {
    // [Name "Value"] with \" and \\ escapes inside the value.
    std::size_t i = 1;
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t name_start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '"' && line[i] != ']') ++i;
    std::string name(line.substr(name_start, i - name_start));
    while (i < line.size() && line[i] != '"') ++i;
    std::string value;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    if (!name.empty()) game.tags.emplace_back(std::move(name), std::move(value));
}

bool PgnReader::read_movetext(std::string_view line, PgnGame& game) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // Tested before everything else: inside a comment only '}' has a meaning, so brackets,
        // semicolons and results there are plain text, also when the comment stands within a
        // variation.
        if (in_comment_) {
            if (c == '}') in_comment_ = false;
            ++i;
        } else if (is_blank(c)) {
            ++i;
        } else if (c == '{') {
            in_comment_ = true;
            // Only the outermost opening sets the line, so a comment inside a variation leaves the
            // variation's line for the warning.
            if (variation_depth_ == 0) open_since_line_ = line_number_;
            ++i;
        } else if (c == ';') {
            return false;  // comment to the end of the line
        } else if (c == '(') {
            if (variation_depth_++ == 0) open_since_line_ = line_number_;
            ++i;
        } else if (c == ')') {
            // A ')' with nothing open is passed over. A negative depth would make the next '('
            // look closed.
            if (variation_depth_ > 0) --variation_depth_;
            ++i;
        } else {
            std::size_t end = i;
            while (end < line.size() && !is_blank(line[end]) &&
                   std::string_view("{};()").find(line[end]) == std::string_view::npos)
                ++end;
            if (end == i) {  // a stray '}' outside any comment
                ++i;
                continue;
            }
            const std::string_view token = line.substr(i, end - i);
            i = end;
            // Variations are scanned only to find their end; a result inside one must not end the
            // game. '$' starts a NAG.
            if (variation_depth_ > 0 || token.front() == '$') continue;
            if (is_result(token)) {
                game.result = std::string(token);
                return true;
            }
            const std::string_view move = strip_move_number(token);
            // Drops what is left of a bare number, such as "12." or "12". "0-0" also starts with a
            // digit but is kept for its hyphen.
            if (move.empty() || (move.front() >= '0' && move.front() <= '9' &&
                                 move.find_first_not_of("0123456789.") == std::string_view::npos))
                continue;
            game.moves.emplace_back(move);
        }
    }
    return false;
}

void PgnReader::warn_unclosed(std::string_view where) const {
    const std::string message = fmt::format("{}: game {}: the {} opened on line {} is not closed {}", source_, games_,
                                            in_comment_ ? "comment" : "variation", open_since_line_, where);
    // The tools read their files several times (a count, the analysis, the
    // learning): the same fault is said once.
    static std::mutex mutex;
    // Shared by all readers of the process, hence the mutex. The message holds source, game and
    // lines, so equal text means the same fault. The lock is released before logging.
    static std::set<std::string> said;
    {
        std::lock_guard lock(mutex);
        if (!said.insert(message).second) return;
    }
    log::warning("{}", message);
}

std::optional<PgnGame> PgnReader::next() {
    PgnGame game;
    in_comment_ = false;
    variation_depth_ = 0;
    bool seen_movetext = false;
    ++games_;
    std::string line;
    while (true) {
        // A held line was already counted and stripped by read_line, so it bypasses that and takes
        // the ordinary path below.
        if (pending_) {
            line = std::move(*pending_);
            pending_.reset();
        } else if (!read_line(line)) {
            break;
        }
        if ((in_comment_ || variation_depth_ > 0) && is_whole_tag_pair(line)) {
            // Must come before the two resets: the warning reads in_comment_ to tell a comment
            // from a variation.
            warn_unclosed(
                fmt::format("before the tags on line {}: the game ends there, the next begins", line_number_));
            in_comment_ = false;
            variation_depth_ = 0;
            pending_ = std::move(line);
            return game;
        }
        // Only a '%' in the first column counts, and not within a comment, where the line may hold
        // the closing '}'.
        if (!in_comment_ && !line.empty() && line[0] == '%') continue;  // escape line
        std::size_t first = 0;
        while (first < line.size() && is_blank(line[first])) ++first;
        const bool tag_line = !in_comment_ && variation_depth_ == 0 && first < line.size() && line[first] == '[';
        if (tag_line) {
            // Blank lines do not set seen_movetext, so tags separated by them still belong to one
            // game.
            if (seen_movetext) {  // a new game starts without a result marker
                pending_ = std::move(line);
                return game;
            }
            read_tag(std::string_view(line).substr(first), game);
            continue;
        }
        if (first == line.size() && !in_comment_) continue;
        seen_movetext = true;
        if (read_movetext(line, game)) return game;
    }
    if (in_comment_ || variation_depth_ > 0) warn_unclosed("at the end of the input: the rest of it is skipped");
    // Nothing was collected before the input ended: this is how callers learn that there are no
    // more games. A last game without a result marker is still returned.
    if (game.tags.empty() && game.moves.empty()) return std::nullopt;
    return game;
}

}  // namespace ostrimel::chess
