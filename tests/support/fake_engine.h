// The scripted stand-in engine (tests/uci_client/helper_fake_engine.cpp),
// laid out as "corvath.exe" in a temporary folder: for what the real
// analysis engine cannot be made to do (stay silent, die mid-search, never
// answer "uciok", send garbage).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ostrimel::testing {

// The stand-in engine as <dir>/corvath.exe with its script beside it; the
// stand-in records every command it receives in <dir>/commands.txt. "{dir}"
// in the script stands for that folder.
class FakeEngine {
public:
    explicit FakeEngine(std::string script) {
        const auto helper = build_dir() / "tests" / "helper_fake_engine";
        std::filesystem::create_symlink(helper, path());
        for (std::size_t pos; (pos = script.find("{dir}")) != std::string::npos;)
            script.replace(pos, 5, dir_.path().string());
        write_file(dir_.path() / "corvath.exe.script", "record " + commands_path().string() + "\n" + script);
    }
    std::filesystem::path path() const { return dir_.path() / "corvath.exe"; }
    std::filesystem::path commands_path() const { return dir_.path() / "commands.txt"; }
    std::filesystem::path dir() const { return dir_.path(); }

    // Commands received so far, by all processes started from this script.
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        std::string text = read_file(commands_path());
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

private:
    TempDir dir_;
};

// A well-behaved handshake for stand-in scripts.
inline const std::string HANDSHAKE = "on uci\nsay id name Fake\nsay uciok\non isready\nsay readyok\non quit\nexit 0\n";

}  // namespace ostrimel::testing
