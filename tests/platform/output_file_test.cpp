// A tool's output is written whole or not at all, never through a link and
// never over one of its inputs, whatever path names that input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/output_file.h"
#include "support/test_support.h"

namespace ostrimel {
namespace {

namespace fs = std::filesystem;

TEST(OutputFile, AnInputByAnyNameIsRefused) {
    testing::TempDir dir;
    const fs::path input = dir.path() / "games.pgn";
    testing::write_file(input, "1. e4 *\n");
    fs::create_directory(dir.path() / "sub");
    struct Case {
        const char* name;
        // A function rather than a path, because the link rows create their link when called. That
        // happens inside the loop, after the input exists.
        std::function<fs::path()> output;
        bool refused;
    };
    const Case cases[] = {
        {"the same path", [&] { return input; }, true},
        {"another spelling", [&] { return dir.path() / "sub" / ".." / "games.pgn"; }, true},
        {"a hard link to it",
         [&] {
             // A hard link has its own path with nothing to resolve, so comparing path text cannot
             // detect it; the two names have to be recognised as one file.
             fs::create_hard_link(input, dir.path() / "hard.pgn");
             return dir.path() / "hard.pgn";
         },
         true},
        // The write replaces the link itself, so the input is safe.
        {"a symbolic link to it",
         [&] {
             fs::create_symlink(input, dir.path() / "soft.pgn");
             return dir.path() / "soft.pgn";
         },
         false},
        {"another file", [&] { return dir.path() / "page.html"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = c.output();
        if (c.refused) {
            // The absent path comes first in the list, so an input that does not exist must
            // neither raise an error nor end the comparison before the real input is reached.
            EXPECT_THROW(refuse_input_as_output(output, {dir.path() / "absent", input}), OutputFileError);
        } else {
            EXPECT_NO_THROW(refuse_input_as_output(output, {dir.path() / "absent", input}));
        }
    }
}

TEST(OutputFile, ReplacesALinkKeepsAModeAndLeavesNothingUncommitted) {
    testing::TempDir dir;
    const fs::path victim = dir.path() / "victim.txt";
    testing::write_file(victim, "untouched\n");
    const fs::path linked = dir.path() / "linked.txt";
    fs::create_symlink(victim, linked);
    write_output_file(linked, "new\n");
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_EQ(testing::read_file(linked), "new\n");
    EXPECT_EQ(testing::read_file(victim), "untouched\n");

    const fs::path kept = dir.path() / "kept.txt";
    testing::write_file(kept, "old\n");
    // Setting the mode explicitly makes the starting value independent of the process umask.
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    write_output_file(kept, "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    // The mask 07777 drops the file type bits that stat also reports in st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    {
        // The object leaves scope without a commit, so its half-written text must be discarded and
        // kept.txt must still hold the earlier "new\n".
        OutputFile half(kept);
        half.stream() << "half of a file";
    }
    EXPECT_EQ(testing::read_file(kept), "new\n");
    // Listing the directory also exposes stray temporary files, both from the abandoned write and
    // from the two completed ones.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("victim.txt", "linked.txt", "kept.txt"));
}

}  // namespace
}  // namespace ostrimel
