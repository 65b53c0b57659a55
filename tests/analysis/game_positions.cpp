/*
 * Collects boards from the PGN files of a directory by replaying their games. Files are read line
 * by line, the movetext of each game is gathered until the next tag line or the end of the file,
 * and the replay keeps a board at regular intervals. A game stops quietly at its result or at the
 * first token that does not parse, and the boards kept before that point stay in the output.
 */
#include "game_positions.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

namespace ostrimel::testing {

namespace {

// Movetext without comments, variations and annotation glyphs, as
// whitespace-separated tokens; move numbers ("12.", "12...") are cut off
// the front of a token ("12.e4" -> "e4").
std::vector<std::string> movetext_tokens(const std::string& movetext) {
    std::vector<std::string> tokens;
    std::string current;
    int brace = 0;
    int paren = 0;
    const auto flush = [&] {
        std::size_t start = 0;
        while (start < current.size() && (std::isdigit(static_cast<unsigned char>(current[start])) != 0)) ++start;
        // Digits go only when a dot follows them, so "1-0" and "0-0" stay whole. A lone "12."
        // becomes empty and is dropped below.
        if (start > 0 && start < current.size() && current[start] == '.') {
            while (start < current.size() && current[start] == '.') ++start;
            current.erase(0, start);
        }
        if (!current.empty() && current[0] != '$') tokens.push_back(current);
        current.clear();
    };
    for (char ch : movetext) {
        if (ch == '{') ++brace;
        // Held at zero, because a stray closing brace would otherwise make the next comment count
        // as depth 0 and leak its words into the moves.
        if (ch == '}') { brace = std::max(0, brace - 1); continue; }
        if (brace > 0) continue;
        if (ch == '(') ++paren;
        if (ch == ')') { paren = std::max(0, paren - 1); continue; }
        if (paren > 0) continue;
        if (std::isspace(static_cast<unsigned char>(ch)) != 0) flush();
        else current += ch;
    }
    flush();
    return tokens;
}

bool is_result(const std::string& token) {
    return token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "*";
}

void replay(const std::string& movetext, int stride, std::vector<chess::Board>& out) {
    chess::Board board;
    int ply = 0;
    for (const std::string& token : movetext_tokens(movetext)) {
        if (is_result(token)) break;
        const chess::MoveParse parsed = board.parse_san(token);
        if (!parsed) break;
        board.push(*parsed.move);
        // A stride of 10 keeps the boards after plies 10, 20 and so on, never the starting
        // position. The stride must not be zero, since it is a divisor.
        if (++ply % stride == 0) out.push_back(board);
    }
}

void read_games(const std::filesystem::path& file, const GameSample& sample, std::vector<chess::Board>& out) {
    std::ifstream in(file);
    std::string line;
    std::string movetext;
    std::size_t games = 0;
    bool in_movetext = false;
    while (games < sample.games_per_file && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // A tag line ends a game only after movetext was seen; the other tags of the same
            // header pass through.
            if (in_movetext) {
                replay(movetext, sample.stride, out);
                ++games;
                movetext.clear();
                in_movetext = false;
            }
            continue;
        }
        if (!line.empty() && line[0] == '%') continue;
        if (line.find_first_not_of(" \t") != std::string::npos) in_movetext = true;
        movetext += line;
        movetext += '\n';
    }
    // The last game has no tag line after it to set off its replay.
    if (in_movetext && games < sample.games_per_file) replay(movetext, sample.stride, out);
}

}  // namespace

std::vector<chess::Board> sample_game_positions(const std::filesystem::path& dir, const GameSample& sample) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".pgn") files.push_back(entry.path());
    // The directory iterator promises no order, so sorting keeps the sample the same from run to
    // run.
    std::sort(files.begin(), files.end());
    std::vector<chess::Board> out;
    for (const auto& file : files) read_games(file, sample, out);
    return out;
}

}  // namespace ostrimel::testing
