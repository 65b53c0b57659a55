// The report as its users make it: a personality learned and fitted by the
// built data builder from a few real games with the real analysis engine
// (at a low node count), a held-out replay by the built evaluation tool,
// then build/ostrimel_report; the page opened in headless Chromium, as a
// person would look at it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <png.h>

#include "platform/sqlite.h"
#include "support/test_support.h"

namespace ostrimel::report {
namespace {

namespace fs = std::filesystem;

// The learn, replay and report commands share this figure, and BUDGET_KEY spells it out again as
// "nodes=1000". Change the two together: the tests look for that key on the page and in the
// refusal of another node count.
constexpr int NODES = 1000;
constexpr const char* BUDGET_KEY = "in-game nodes=1000 multipv=10 deep=1x0.90 hash=64";

// A status of -1 means that the command could not be started or that its shell did not exit
// normally.
struct ToolRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// Arguments are single-quoted for the shell; none of ours holds a quote.
ToolRun run_command(const std::vector<std::string>& args) {
    // The quoting keeps spaces and characters such as & or ; inside one argument. The redirection
    // at the end sends error output into the same pipe, so callers can search both streams in one
    // string.
    std::string command;
    for (const std::string& a : args) command += fmt::format("'{}' ", a);
    command += "2>&1";
    ToolRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    // The pipe has been read to its end by now, so a command that writes a lot cannot block on a
    // full pipe while we wait for it. A program the shell cannot find shows up as the shell's own
    // exit code 127, not as -1.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string tool(const char* name) { return (testing::build_dir() / name).string(); }

// The first games of the default player's collection, both colours.
std::string first_games(int count) {
    const std::string all = testing::read_file(testing::source_dir() / "games" / "capablanca.pgn");
    std::size_t end = 0;
    for (int i = 0; i <= count; ++i) {
        end = all.find("[Event ", end + 1);
        if (end == std::string::npos) return all;
    }
    // The cut falls just before a game's first tag, so the last game kept is whole. A collection
    // with too few such tags is returned uncut.
    return all.substr(0, end);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The costly inputs are made once for the suite and shared through dir_, so a test must leave the
// games, personality, cache and replay as it found them and write its own files under other names.
// Only the report tool runs anew in each test.
class ReportTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto stockfish = testing::stockfish_path();
        // Without the engine dir_ stays null, and SetUp then skips each test before its body can
        // use a path below it.
        if (!stockfish) return;
        dir_ = new testing::TempDir;
        testing::write_file(games(), first_games(3));
        // Learning comes first because the replay's "fitted" setting names the personality
        // directory written here. Both commands use the same cache file and node count, which are
        // also the ones report() passes on.
        const ToolRun learn =
            run_command({tool("ostrimel_learn"), "--player", "capablanca", "-o", personality().string(), "--engine",
                         stockfish->string(), "--nodes", std::to_string(NODES), "-j", "1", "--cache", cache().string(),
                         "--leave-out", "fixed_harmonics", "--fit", games().string()});
        ASSERT_EQ(learn.status, 0) << learn.output;
        // Two settings are replayed over the same games: "bare" without a personality and "fitted"
        // with the learned one. The JSON written here is the report's usual --replay input, and
        // the page is expected to show a row for "fitted".
        const ToolRun replay = run_command({tool("ostrimel_eval"),
                                            "replay",
                                            "--pgn",
                                            games().string(),
                                            "--player",
                                            "capablanca",
                                            "--nodes",
                                            std::to_string(NODES),
                                            "--cache",
                                            cache().string(),
                                            "--engine",
                                            stockfish->string(),
                                            "--setting",
                                            "bare=single-line",
                                            "--setting",
                                            "fitted=" + personality().string(),
                                            "--json",
                                            replay_json().string(),
                                            "--log",
                                            (dir_->path() / "replay.log").string()});
        ASSERT_EQ(replay.status, 0) << replay.output;
    }
    static void TearDownTestSuite() {
        // This runs even when the engine was absent, where deleting a null pointer does nothing.
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!testing::stockfish_path()) GTEST_SKIP() << "stockfish (the analysis engine) not installed";
        if (!fs::exists(tool("ostrimel_report"))) GTEST_SKIP() << "build/ostrimel_report not built";
    }

    static fs::path games() { return dir_->path() / "games.pgn"; }
    static fs::path personality() { return dir_->path() / "data"; }
    static fs::path cache() { return dir_->path() / "cache.db"; }
    static fs::path replay_json() { return dir_->path() / "replay.json"; }

    // The report's command with the usual inputs, an option of `changed`
    // (pairs of option and value) standing for the usual one of that name,
    // left out with an empty value; written to `html`.
    static ToolRun report(const fs::path& html, const std::vector<std::string>& changed = {}) {
        // Options that have a usual value belong here. One that is not listed, such as
        // --masters-model, can still be given through `changed` and is simply added.
        const std::vector<std::pair<std::string, std::string>> usual = {{"--player", "capablanca"},
                                                                        {"--name", "José Raúl Capablanca"},
                                                                        {"--personality", personality()},
                                                                        {"--cache", cache()},
                                                                        {"--nodes", std::to_string(NODES)},
                                                                        {"--replay", replay_json()},
                                                                        {"-o", html}};
        std::vector<std::string> args = {tool("ostrimel_report")};
        for (const auto& [option, value] : usual) {
            // The usual pair is dropped here and its replacement is added by the loop below. So
            // {"--nodes", "999"} yields one --nodes option with 999, while {"--replay", ""} yields
            // no --replay at all.
            if (std::find(changed.begin(), changed.end(), option) != changed.end()) continue;
            args.insert(args.end(), {option, value});
        }
        for (std::size_t i = 0; i + 1 < changed.size(); i += 2)
            if (!changed[i + 1].empty()) args.insert(args.end(), {changed[i], changed[i + 1]});
        // The games file is the one argument without an option name, and it goes last.
        args.push_back(games().string());
        return run_command(args);
    }

    static testing::TempDir* dir_;
};

testing::TempDir* ReportTool::dir_ = nullptr;

TEST_F(ReportTool, WritesTheSameSelfContainedPageEveryTime) {
    const fs::path first = dir_->path() / "first.html", second = dir_->path() / "second.html";
    // The two runs differ only in the output path, so a page that mentioned its own file name or
    // the time of writing would fail the comparison below.
    const ToolRun a = report(first), b = report(second);
    ASSERT_EQ(a.status, 0) << a.output;
    ASSERT_EQ(b.status, 0) << b.output;
    // The checks below search the raw text of the page, not what a browser would load. Even an SVG
    // namespace declaration, which contains "http:", would fail them.
    const std::string page = testing::read_file(first);
    EXPECT_EQ(page, testing::read_file(second));

    // Nothing is loaded from elsewhere and nothing runs.
    for (const char* outside : {"<script", "http:", "https:", "url(", "<img", "<link", "@import"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    for (const char* section : {"id=\"glance\"", "id=\"squares\"", "id=\"kinds\"", "id=\"openings\"", "id=\"loss\"",
                                "id=\"model\"", "id=\"fidelity\"", "id=\"masters-model\""})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    // Six kinds of man in three phases, the legend, the move kinds, the loss
    // classes, the weights and the fidelity against the bare engine.
    EXPECT_EQ(count_of(page, "<svg "), 18u + 5u);
    EXPECT_NE(page.find("José Raúl Capablanca"), std::string::npos);
    EXPECT_NE(page.find(BUDGET_KEY), std::string::npos);
    // This row can only come from the replay, since "fitted" is the name that the suite's setup
    // gave to one of its settings.
    EXPECT_NE(page.find("<td>fitted</td>"), std::string::npos);
    EXPECT_EQ(page.find("missing from the cache"), std::string::npos);
    EXPECT_EQ(page.find("No replay was given"), std::string::npos);

    // Leaving out the replay is no error: the page is still written and says so. Finding the
    // phrase here also shows that its absence from the first page means something.
    const ToolRun without_replay = report(dir_->path() / "bare.html", {"--replay", ""});
    ASSERT_EQ(without_replay.status, 0) << without_replay.output;
    EXPECT_NE(testing::read_file(dir_->path() / "bare.html").find("No replay was given"), std::string::npos);
}

// The masters' model shipped beside the tool gives its section; one that
// cannot be read costs that section alone, with the reason on the page.
TEST_F(ReportTool, ComparesHisMovesWithTheMastersModelOrSaysWhyNot) {
    const fs::path shipped = fs::path(tool("ostrimel_report")).parent_path() / "models" / "masters.model";
    if (!fs::exists(shipped)) GTEST_SKIP() << "no masters' move model beside the tool";
    const fs::path html = dir_->path() / "with_model.html";
    // No --masters-model is passed, so the tool has to find the model in the folder beside it by
    // itself.
    const ToolRun with_model = report(html);
    ASSERT_EQ(with_model.status, 0) << with_model.output;
    const std::string page = testing::read_file(html);
    // The searches that follow start at this offset, so the same words earlier on the page neither
    // satisfy nor break them.
    const auto section = page.find("id=\"masters-model\"");
    ASSERT_NE(section, std::string::npos);
    EXPECT_NE(page.find("masters' model's first choice", section), std::string::npos);
    EXPECT_EQ(page.find("cannot be read", section), std::string::npos);

    const fs::path broken = dir_->path() / "broken.model";
    // Only the first 5000 bytes are kept, to make a model that breaks off in the middle. The
    // unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the tool opens it.
    std::ofstream(broken, std::ios::binary) << testing::read_file(shipped).substr(0, 5000);
    const fs::path without = dir_->path() / "broken_model.html";
    const ToolRun with_broken = report(without, {"--masters-model", broken.string()});
    ASSERT_EQ(with_broken.status, 0) << with_broken.output;
    EXPECT_NE(testing::read_file(without).find("The move model cannot be read"), std::string::npos);
    EXPECT_NE(with_broken.output.find("move model not used in the report"), std::string::npos) << with_broken.output;
}

TEST_F(ReportTool, CountsMissingAnalysesAndRefusesInputsItCannotUse) {
    // A copy of the cache that lost every third position's analysis.
    const fs::path thinned = dir_->path() / "thinned.db";
    fs::copy_file(cache(), thinned, fs::copy_options::overwrite_existing);
    {
        // Deleting from a copy leaves the shared cache whole for the other tests. The inner scope
        // closes the database before the report tool opens the file.
        Database db(thinned, Database::Mode::ReadWrite);
        db.execute("DELETE FROM game_lines WHERE rowid % 3 = 0");
    }
    // Gaps in the cache are tolerated: the run still exits with 0, and both the tool's output and
    // the page must mention them.
    const ToolRun partial = report(dir_->path() / "partial.html", {"--cache", thinned.string()});
    ASSERT_EQ(partial.status, 0) << partial.output;
    EXPECT_NE(partial.output.find("have no analysis in the cache"), std::string::npos) << partial.output;
    EXPECT_NE(testing::read_file(dir_->path() / "partial.html").find("missing from the cache and left out"),
              std::string::npos);

    const fs::path no_db = dir_->path() / "empty_personality";
    fs::create_directories(no_db);
    // This is well-formed JSON with the wrong shape, "engines" being a string, so the refusal must
    // come from checking the content and not from the parser.
    testing::write_file(dir_->path() / "broken.json", R"({"positions": 3, "engines": "bare"})");
    // Each case replaces one usual input by an unusable one. A missing cache file ends with status
    // 1, the others with 2. Asking for 999 nodes must produce a message that names the key the
    // cache does hold, the one for 1000.
    const struct {
        std::vector<std::string> options;
        int status;
        std::string says;
    } cases[] = {
        {{"--nodes", "999"}, 2, "  \"" + std::string(BUDGET_KEY) + "\": "},
        {{"--cache", (dir_->path() / "no_such.db").string()}, 1, "no analysis cache at"},
        {{"--personality", no_db.string()}, 2, "no personality in"},
        {{"--replay", (dir_->path() / "broken.json").string()}, 2, "cannot be read: 'engines' holds no setting"},
        {{"--replay", (dir_->path() / "no_such.json").string()}, 2, "cannot read the replay JSON"},
        {{"--player", "nobody"}, 2, "no game of \"nobody\""},
    };
    for (const auto& c : cases) {
        const fs::path html = dir_->path() / "refused.html";
        // All cases write to the same path, so a page left by one case would otherwise be blamed
        // on the next.
        fs::remove(html);
        const ToolRun r = report(html, c.options);
        EXPECT_EQ(r.status, c.status) << c.options[1] << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.options[1] << ": " << r.output;
        // A refusal must not leave a page behind, not even a partial one.
        EXPECT_FALSE(fs::exists(html)) << c.options[1];
    }
}

// Pixels are stored row by row without padding, four bytes each, so `rgba` holds width * height *
// 4 bytes.
struct Image {
    unsigned width = 0, height = 0;
    std::vector<png_byte> rgba;
};

std::optional<Image> read_png(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // The format is set between the two read calls: the first fills in the size from the header,
    // the second converts to this layout. PNG_IMAGE_SIZE depends on it too, so the buffer must be
    // sized afterwards.
    image.format = PNG_FORMAT_RGBA;
    Image out{image.width, image.height, std::vector<png_byte>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}

TEST_F(ReportTool, RendersInChromiumWithItsPictures) {
    std::string chromium;
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (fs::exists(candidate)) chromium = candidate;
    if (chromium.empty()) GTEST_SKIP() << "chromium (Debian's package) not installed: the page is not rendered";
    const fs::path html = dir_->path() / "shown.html";
    ASSERT_EQ(report(html).status, 0);
    const std::string url = "file://" + html.string();
    // Both browser runs start from these arguments. `timeout` ends a hung browser after 120
    // seconds with a non-zero status, which fails the test. Console messages go to standard error,
    // which run_command merges into the output, and there they can be counted by ":CONSOLE".
    const std::vector<std::string> browser = {"timeout",
                                              "120",
                                              chromium,
                                              "--headless",
                                              "--no-sandbox",
                                              "--disable-gpu",
                                              "--hide-scrollbars",
                                              "--user-data-dir=" + (dir_->path() / "profile").string(),
                                              "--enable-logging=stderr",
                                              "--v=0"};

    auto dump = browser;
    dump.insert(dump.end(), {"--dump-dom", url});
    const ToolRun dom = run_command(dump);
    ASSERT_EQ(dom.status, 0) << dom.output;
    // The browser's own DOM holds every picture, drawn: boards with their 64
    // squares, bars, and no message from the page's console.
    EXPECT_EQ(count_of(dom.output, "<svg "), 18u + 5u);
    // The boards alone need 18 * 64 = 1152 rectangles. The bars add more, hence a lower bound and
    // not an exact count.
    EXPECT_GE(count_of(dom.output, "<rect "), 18u * 64u);
    EXPECT_EQ(count_of(dom.output, ":CONSOLE"), 0u) << dom.output;

    const fs::path png = dir_->path() / "shown.png";
    auto shot = browser;
    // The window size determines the size of the picture, so it must agree with the width and
    // height checked below.
    shot.insert(shot.end(), {"--window-size=1200,1400", "--screenshot=" + png.string(), url});
    const ToolRun screenshot = run_command(shot);
    ASSERT_EQ(screenshot.status, 0) << screenshot.output;
    EXPECT_EQ(count_of(screenshot.output, ":CONSOLE"), 0u) << screenshot.output;
    const auto image = read_png(png);
    ASSERT_TRUE(image.has_value()) << "no readable PNG at " << png;
    EXPECT_EQ(image->width, 1200u);
    EXPECT_EQ(image->height, 1400u);
    // Not blank: much of it differs from the page's background, in many colours.
    std::set<std::uint32_t> colours;
    std::size_t inked = 0;
    for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
        const png_byte r = image->rgba[i], g = image->rgba[i + 1], b = image->rgba[i + 2];
        // Alpha is ignored and the other channels are packed into one number, so 255, 128, 0
        // becomes 0xFF8000.
        colours.insert(static_cast<std::uint32_t>(r << 16 | g << 8 | b));
        // One channel below 235 is enough to count, so white and very pale tints are taken as
        // background.
        if (r < 235 || g < 235 || b < 235) ++inked;
    }
    const std::size_t pixels = image->rgba.size() / 4;
    EXPECT_GT(colours.size(), 200u);
    // For 1200 by 1400 the image has 1,680,000 pixels, so more than 84,000 of them, a twentieth,
    // must be inked.
    EXPECT_GT(inked, pixels / 20) << inked << " of " << pixels;
}

}  // namespace
}  // namespace ostrimel::report
