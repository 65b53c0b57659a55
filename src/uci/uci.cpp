#include "uci/uci.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <istream>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "engine/personality.h"
#include "platform/log.h"
#include "platform/text.h"
#include "uci/text.h"

namespace ostrimel::uci {

namespace {

std::size_t find_token(const std::vector<std::string>& tokens, std::string_view word, std::size_t from = 0) {
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i] == word) return i;
    }
    return tokens.size();
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The Style Weight in percent that the personality's fitted choice was
// fitted at; no value without one (or without a readable database, which
// the engine reports when it loads).
std::optional<int> fitted_style_weight_percent(const std::filesystem::path& database) {
    const auto weight = engine::describe_personality(database, {.fitted_style_weight = true}).fitted_style_weight;
    if (!weight) return std::nullopt;
    return static_cast<int>(std::lround(*weight * 100));
}

}  // namespace

FrontEnd::FrontEnd(std::istream& in, std::ostream& out, Paths paths, StyleEngineFactory factory)
    : in_(in),
      out_(out),
      paths_(std::move(paths)),
      factory_(std::move(factory)),
      search_([this](std::string_view line) { send(line); }) {
    options.syzygy_path = detect_syzygy_dir(paths_.exe_dir);
    personalities_ = find_personalities(paths_);
    adopt_personality_defaults(personalities_.front());
    // std::cin is tied to std::cout: every read would flush the output
    // outside the output lock while the search thread writes, which mixes
    // and repeats lines. Every line is flushed as it is sent anyway.
    in_.tie(nullptr);
}

FrontEnd::~FrontEnd() { search_.stop_and_join(); }

// --- Loop and output ---------------------------------------------------------

FrontEnd::LoopEnd FrontEnd::run() {
    log::info("Ostrimel Corvath UCI started");
    std::string line;
    while (std::getline(in_, line)) {
        if (!handle_line(line)) return LoopEnd::Quit;
    }
    // The interface has gone without quit: the analysis engine must not
    // outlive us (a hung one would never read its own end of input), and
    // an infinite search waits for no stop any more.
    search_.stop();
    close_style_engine();
    return LoopEnd::EndOfInput;
}

bool FrontEnd::handle_line(std::string_view raw) {
    const std::string_view line = strip(raw);
    if (line.empty()) return true;
    log::info("<< {}", line);
    const auto words = split_tokens(line);
    const Tokens tokens(words.begin(), words.end());
    const std::string& command = tokens.front();
    if (command == "quit") {
        cmd_quit();
        return false;
    }
    using Handler = void (*)(FrontEnd&, const Tokens&);
    static constexpr std::pair<std::string_view, Handler> HANDLERS[] = {
        {"uci", [](FrontEnd& u, const Tokens&) { u.cmd_uci(); }},
        {"isready", [](FrontEnd& u, const Tokens&) { u.cmd_isready(); }},
        {"setoption", [](FrontEnd& u, const Tokens& t) { u.cmd_setoption(t); }},
        {"ucinewgame", [](FrontEnd& u, const Tokens&) { u.cmd_ucinewgame(); }},
        {"position", [](FrontEnd& u, const Tokens& t) { u.cmd_position(t); }},
        {"go", [](FrontEnd& u, const Tokens& t) { u.cmd_go(t); }},
        {"stop", [](FrontEnd& u, const Tokens&) { u.cmd_stop(); }},
        {"d", [](FrontEnd& u, const Tokens&) { u.cmd_d(); }},
    };
    for (const auto& [name, handler] : HANDLERS) {
        if (name != command) continue;
        // A failing command must not end the loop: the GUI would lose its engine.
        try {
            handler(*this, tokens);
        } catch (...) {
            log::error("Command failed: {}: {}", line, describe(std::current_exception()));
        }
        break;
    }
    return true;
}

void FrontEnd::send(std::string_view line) {
    std::lock_guard lock(out_mutex_);
    out_ << line << '\n';
    out_.flush();
}

void FrontEnd::info(std::string_view msg) { send(fmt::format("info string {}", msg)); }

void FrontEnd::flush_output() {
    std::lock_guard lock(out_mutex_);
    out_.flush();
}

// --- Commands ----------------------------------------------------------------

void FrontEnd::cmd_uci() {
    send(fmt::format("id name {}", ENGINE_NAME));
    send(fmt::format("id author {}", ENGINE_AUTHOR));
    send("");
    personalities_ = find_personalities(paths_);
    std::vector<std::string> names;
    for (const PersonalityChoice& choice : personalities_) names.push_back(choice.name);
    for (const std::string& line : option_lines(options, defaults_, names)) send(line);
    send("uciok");
}

void FrontEnd::cmd_isready() {
    create_style_engine();
    apply_personality_choice();
    send("readyok");
}

void FrontEnd::cmd_setoption(const Tokens& tokens) {
    const std::size_t name_at = find_token(tokens, "name");
    if (name_at == tokens.size()) return;
    const std::size_t value_at = find_token(tokens, "value", name_at + 1);
    const std::string name = join_tokens(tokens, name_at + 1, value_at);
    const std::string value = value_at < tokens.size() ? join_tokens(tokens, value_at + 1, tokens.size()) : "";
    // Skill Level and Style Weight reach the next `go`'s request; a running
    // decision keeps the settings it started with.
    apply_option(options, name, value);
}

void FrontEnd::cmd_ucinewgame() {
    board = chess::Board();
    position_valid_ = true;
    new_game();
    log::info("New game");
}

void FrontEnd::cmd_position(const Tokens& tokens) {
    std::size_t moves_at = 0;
    if (const std::size_t at = find_token(tokens, "startpos"); at < tokens.size()) {
        board = chess::Board();
        moves_at = at + 1;
    } else if (const std::size_t fen_at = find_token(tokens, "fen"); fen_at < tokens.size()) {
        // The FEN runs up to "moves": four fields without the counters are
        // as good as six.
        moves_at = std::min(find_token(tokens, "moves", fen_at + 1), fen_at + 7);
        auto parsed = chess::Board::from_fen(join_tokens(tokens, fen_at + 1, moves_at));
        if (!parsed) {
            // Playing on in the previous position would answer a move that
            // is illegal where the interface thinks we are.
            log::error("Position parse error: {}", parsed.error);
            info(fmt::format("invalid position: {}", parsed.error));
            position_valid_ = false;
            return;
        }
        board = std::move(*parsed.board);
    } else {
        return;
    }
    position_valid_ = true;
    if (moves_at < tokens.size() && tokens[moves_at] == "moves") apply_moves(tokens, moves_at + 1);
}

// A legal move is made; an illegal one is skipped, unless it is a promotion
// sent without its letter, which becomes the queen promotion. Text that is
// no move at all ends the list, keeping the moves made before it.
void FrontEnd::apply_moves(const Tokens& tokens, std::size_t first) {
    for (std::size_t i = first; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        bool malformed = false;
        std::string error;
        for (const std::string& text : {token, token + "q"}) {
            const chess::MoveParse parsed = board.parse_uci(text);
            if (parsed.move) {
                board.push(*parsed.move);
                break;
            }
            if (parsed.error != chess::MoveError::Illegal) {
                malformed = true;
                error = parsed.message;
                break;
            }
        }
        if (malformed) {
            log::warning("Bad move: {}: {}", token, error);
            return;
        }
    }
}

void FrontEnd::cmd_d() {
    for (int rank = 7; rank >= 0; --rank) {
        std::string row;
        for (int file = 0; file < 8; ++file) {
            if (file > 0) row += ' ';
            const auto piece = board.piece_at(chess::make_square(file, rank));
            row += piece ? piece->symbol() : '.';
        }
        send(row);
    }
    send(fmt::format("Fen: {}", board.fen()));
}

void FrontEnd::cmd_quit() {
    search_.release();
    close_style_engine();
    log::info("Quit");
}

// --- Style engine hookup -----------------------------------------------------

void FrontEnd::create_style_engine() {
    if (style_engine_ || !factory_) return;
    try {
        // The personality asked for before the first load is loaded first;
        // anything else about it is settled by apply_personality_choice.
        const PersonalityChoice& first = personalities_.front();
        const auto wanted = find_choice(personalities_, options.personality);
        PersonalityChoice choice = wanted ? *wanted : first;
        StyleEngineArgs args;
        args.database = choice.database;
        args.analysis_engine = paths_.analysis_engine();
        args.base_dir = paths_.base_dir;
        std::unique_ptr<StyleEnginePort> created;
        try {
            created = factory_(args);
        } catch (const std::exception& e) {
            if (choice.database == first.database) {
                created = without_personality(choice, e.what(), args);
            } else {
                info(fmt::format("personality {} not loaded: {}; playing {}", choice.name, e.what(), first.name));
                log::error("Personality {} not loaded: {}", choice.name, e.what());
                choice = first;
                options.personality = first.name;
                args.database = first.database;
                try {
                    created = factory_(args);
                } catch (const std::exception& again) {
                    created = without_personality(choice, again.what(), args);
                }
            }
        }
        if (!created) throw std::runtime_error("the style engine factory returned no engine");
        style_engine_ = std::move(created);
        personality_in_use_ = choice.name;
        if (!args.database.empty()) {
            adopt_personality_defaults(choice);
            log::info("Personality: {} ({})", choice.name, choice.database.string());
        }
        style_engine_->start_engine(options.threads, options.hash_mb, options.syzygy_path);
        log::info("Style engine initialized");
    } catch (...) {
        // A failed constructor leaves no engine, so the next isready or go
        // tries again; a failure after it keeps the engine that was built.
        const std::string error = describe(std::current_exception());
        log::error("Failed to initialize: {}", error);
        info(fmt::format("init error: {}", error));
    }
}

// A personality that cannot be loaded must not cost the analysis engine:
// the engine plays its moves, and says so.
std::unique_ptr<StyleEnginePort> FrontEnd::without_personality(const PersonalityChoice& choice,
                                                               const std::string& error, StyleEngineArgs& args) {
    info(fmt::format("personality {} not loaded: {}; playing the analysis engine's own moves", choice.name, error));
    log::error("Personality {} not loaded: {}; playing the analysis engine's own moves", choice.name, error);
    args.database.clear();
    return factory_(args);
}

bool FrontEnd::personality_change_pending() const {
    return style_engine_ && !options.personality.empty() && options.personality != personality_in_use_;
}

void FrontEnd::apply_personality_choice() {
    // Settled choices are kept under their offered name, so this is the
    // common case of every go and costs no look at the folders.
    if (!personality_change_pending()) return;
    // A folder learned since `uci` is found all the same.
    personalities_ = find_personalities(paths_);
    const auto choice = find_choice(personalities_, options.personality);
    if (!choice) {
        info(fmt::format("unknown personality {}; playing {}", options.personality, personality_in_use_));
        log::warning("Unknown personality {}; keeping {}", options.personality, personality_in_use_);
        options.personality = personality_in_use_;
        return;
    }
    options.personality = choice->name;
    if (choice->name == personality_in_use_) return;
    // Never under a running decision: a `go` waits for the last one to
    // answer, an `isready` during a search leaves the change to the next `go`.
    if (search_.running()) return;
    try {
        style_engine_->switch_personality(choice->database);
    } catch (...) {
        const std::string error = describe(std::current_exception());
        info(fmt::format("personality {} not loaded: {}; playing {}", choice->name, error, personality_in_use_));
        log::error("Personality {} not loaded: {}; keeping {}", choice->name, error, personality_in_use_);
        options.personality = personality_in_use_;
        return;
    }
    personality_in_use_ = choice->name;
    adopt_personality_defaults(*choice);
    log::info("Personality: {} ({})", choice->name, choice->database.string());
}

void FrontEnd::adopt_personality_defaults(const PersonalityChoice& choice) {
    const auto fitted = fitted_style_weight_percent(choice.database);
    defaults_.style_weight_percent = fitted.value_or(DEFAULT_STYLE_WEIGHT_PERCENT);
    if (!options.style_weight_set) options.style_weight_percent = defaults_.style_weight_percent;
    if (fitted) log::info("Style Weight default {} (fitted to the player)", style_weight_text(*fitted));
}

void FrontEnd::new_game() {
    if (style_engine_) style_engine_->new_game();
}

void FrontEnd::close_style_engine() {
    if (!style_engine_) return;
    try {
        style_engine_->close();
    } catch (...) {
        log::error("Closing the style engine failed: {}", describe(std::current_exception()));
    }
}

}  // namespace ostrimel::uci
