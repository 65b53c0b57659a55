// A reader of PGN files: yields each game's tag pairs and the SAN tokens of
// its main line. Comments, variations, NAGs, move numbers and escape lines
// are skipped; nothing is checked against the rules here (the caller plays
// the tokens on a Board, which tells invalid, illegal and ambiguous apart).
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrimel::chess {

struct PgnGame {
    std::vector<std::pair<std::string, std::string>> tags;  // in file order
    std::vector<std::string> moves;                         // main line, as written
    std::string result;                                     // "1-0", "0-1", "1/2-1/2", "*" or ""

    // The value of the first tag of that name.
    std::optional<std::string> tag(std::string_view name) const;
    // The FEN tag when the game does not start from the standard position.
    std::optional<std::string> starting_fen() const;
};

// The game as PGN text that PgnReader reads back to an equal game: tags in
// their order (quotes and backslashes escaped), move numbers from the FEN
// tag's side to move and move number, lines of at most 80 characters, the
// result as termination ("*" when unknown), and a blank line after.
std::string to_pgn(const PgnGame& game);

class PgnReader {
public:
    // The stream must outlive the reader; `source` names it in warnings.
    explicit PgnReader(std::istream& in, std::string source = "PGN") : in_(in), source_(std::move(source)) {}

    // The next game, or no value at the end of the input. A game is any
    // non-empty tag section or movetext; text after the last result that
    // holds neither is dropped.
    //
    // A comment ("{") or variation ("(") left open would hide every later
    // game. A line that is a whole tag pair ([Name "value"]) inside one is
    // taken as the next game's tags: the open game ends with the moves read
    // before the comment or variation, with a warning that names the game
    // and the lines. One still open at the end of the input is warned of too.
    std::optional<PgnGame> next();

private:
    bool read_line(std::string& line);
    void read_tag(std::string_view line, PgnGame& game);
    // Returns true when a game termination marker ended the game.
    bool read_movetext(std::string_view line, PgnGame& game);
    // The warning for a comment or variation still open at `where`.
    void warn_unclosed(std::string_view where) const;

    std::istream& in_;
    std::string source_;
    std::optional<std::string> pending_;  // a tag line that starts the next game
    bool first_line_ = true;
    bool in_comment_ = false;
    int variation_depth_ = 0;
    long line_number_ = 0;      // of the line last read
    long games_ = 0;            // games begun, this one included
    long open_since_line_ = 0;  // where the outermost open comment or variation began
};

}  // namespace ostrimel::chess
