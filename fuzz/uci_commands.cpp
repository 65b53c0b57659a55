// Arbitrary input lines through the front end's command handling, in-process.
// The first byte picks how the style engine behaves (absent, answering,
// answering nothing, throwing, failing to be built); the rest is split into
// lines. Nothing may crash, every output line must come out whole, and every
// `go` handled before `quit` must be answered by exactly one bestmove.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "uci/uci.h"

namespace {

using namespace ostrimel;

// The first input byte modulo Count picks the value, so Count is never a mode itself and a new
// mode must go before it. With five modes, byte 7 gives 7 % 5 = 2, NoMove. Absent and NotBuilt
// take effect in the factory, the others inside FuzzEngine::decide.
enum class Mode { Absent, Answers, NoMove, Throws, NotBuilt, Count };

class FuzzEngine : public uci::StyleEnginePort {
public:
    explicit FuzzEngine(Mode mode) : mode_(mode) {}
    void start_engine(int, int, const std::string&) override {}
    void new_game() override {}
    void request_stop() override {}
    void switch_personality(const std::filesystem::path&) override {}
    void close() override {}
    // Calls on_info before looking at the mode, so a throw or an empty answer comes after the
    // search has already reported something. A position without legal moves gives the empty answer
    // in Answers mode too.
    uci::MoveAnswer decide(const decision::DecisionRequest& request, const decision::InfoCallback& on_info) override {
        on_info("info depth 1 score cp 0");
        if (mode_ == Mode::Throws) throw std::runtime_error("fuzz failure");
        const auto moves = request.board.legal_moves();
        if (mode_ == Mode::NoMove || moves.empty()) return {};
        return {moves[moves.size() - 1], "info depth 1 score cp 0 pv " + moves[moves.size() - 1].uci()};
    }

private:
    Mode mode_;
};

// Counts whole lines and bestmoves; thread safe, as the search thread writes too.
class CountingBuf : public std::streambuf {
public:
    std::size_t bestmoves() {
        std::lock_guard lock(mutex_);
        return bestmoves_;
    }
    bool partial_line() {
        std::lock_guard lock(mutex_);
        return !line_.empty();
    }

private:
    int_type overflow(int_type ch) override {
        if (ch != traits_type::eof()) put(static_cast<char>(ch));
        return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) put(s[i]);
        return n;
    }
    // The lock is held for one character, not one line: it protects the counters, but two threads
    // writing at once could still mix their characters. Keeping lines whole is left to the writer,
    // and a mixed-up bestmove line would upset the final count.
    void put(char c) {
        std::lock_guard lock(mutex_);
        if (c != '\n') {
            line_ += c;
            return;
        }
        if (line_.rfind("bestmove ", 0) == 0) ++bestmoves_;
        line_.clear();
    }
    std::mutex mutex_;
    std::string line_;
    std::size_t bestmoves_ = 0;
};

// Compares the whole first token, so "go depth 3" counts and "gopher" does not.
bool is_go(std::string_view line) {
    const auto tokens = split_tokens(line);
    return !tokens.empty() && tokens.front() == "go";
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "uci_commands: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto mode = static_cast<Mode>(data[0] % static_cast<std::uint8_t>(Mode::Count));
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    uci::StyleEngineFactory factory;
    if (mode != Mode::Absent) {
        factory = [mode](const uci::StyleEngineArgs&) -> std::unique_ptr<uci::StyleEnginePort> {
            if (mode == Mode::NotBuilt) throw std::runtime_error("no personality database");
            return std::make_unique<FuzzEngine>(mode);
        };
    }

    CountingBuf buf;
    std::ostream out(&buf);
    std::istringstream in;
    std::size_t gos = 0;
    {
        uci::FrontEnd front_end(in, out, uci::Paths::at("/nonexistent/ostrimel-fuzz"), factory);
        std::size_t start = 0;
        // With <=, empty text still yields one empty line, and "go\n" yields "go" and then an
        // empty line at start 3.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(start, end - start);
            // Counted before handling, because the line that ends the loop is handled too; lines
            // after it are neither handled nor counted.
            if (is_go(line)) ++gos;
            if (!front_end.handle_line(line)) break;
            start = end + 1;
        }
        // A search may still be writing its answer on its own thread, so the counts are final only
        // after this.
        front_end.wait_for_search();
    }
    if (buf.bestmoves() != gos) fail("a go was not answered by exactly one bestmove");
    if (buf.partial_line()) fail("an output line was left without its line feed");
    return 0;
}
