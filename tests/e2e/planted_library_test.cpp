// A library planted in the working folder under the name of one of the program's real
// dependencies: whoever may write the folder must not get code run as the account that runs
// sagrin there.

#include "e2e/sandbox.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <tuple>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

struct Mode {
    const char* what;
    std::vector<std::string> args;
    bool asks_the_model;
    friend void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.what; }
};

struct Planted {
    const char* what;
    const char* file_name;
    friend void PrintTo(const Planted& planted, std::ostream* out) { *out << planted.file_name; }
};

const Mode MODES[] = {
    {"list", {"--list"}, false},
    {"check", {"--check"}, false},
    {"question", {"--ask", "how much disk space is free?"}, true},
};

// Linked by the program, by the library every part shares, and by the model client.
const Planted PLANTED[] = {
    {"stdcxx", "libstdc++.so.6"},
    {"utf8proc", "libutf8proc.so.2"},
    {"curl", "libcurl.so.4"},
};

using PlantedCase = std::tuple<Mode, Planted>;

class PlantedLibrary : public ::testing::TestWithParam<PlantedCase> {};

// Runs `mode` in `box`, with a fake model service of its own when the mode asks the model.
ProgramRun run_mode(Sandbox& box, const Mode& mode) {
    box.set("FAKE_SCENARIO", "clean");
    std::unique_ptr<FakeResponsesServer> model;
    if (mode.asks_the_model) {
        model = std::make_unique<FakeResponsesServer>(std::vector<FakeReply>{FakeReply::text("The disk is fine.")});
        box.use_model(model->base_url());
    }
    return box.run(mode.args);
}

TEST_P(PlantedLibrary, NeverRunsAndTheRunWorksAsUsual) {
    const auto& [mode, planted] = GetParam();
    Sandbox usual;
    const ProgramRun expected = run_mode(usual, mode);
    ASSERT_EQ(expected.status, 0) << expected.err;

    Sandbox box;
    fs::copy_file(SAGRIN_PLANTED_LIBRARY, box / planted.file_name);
    const ProgramRun run = run_mode(box, mode);
    EXPECT_EQ(run.status, expected.status) << run.err;
    EXPECT_EQ(run.out, expected.out);
    const fs::path mark = box / "planted-library-ran";
    EXPECT_FALSE(fs::exists(mark)) << "loaded and ran: " << read_file(mark);
}

INSTANTIATE_TEST_SUITE_P(, PlantedLibrary, ::testing::Combine(::testing::ValuesIn(MODES), ::testing::ValuesIn(PLANTED)),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) {
                             return case_name(std::string(std::get<0>(info.param).what) + "_" +
                                              std::get<1>(info.param).what);
                         });

}  // namespace

}  // namespace sagrin::testing
