// A link of root's leads only from a folder root or the running user controls: whoever else may
// write the folder it stands in chose which of root's links stands there.

#include "e2e/sandbox.hpp"
#include "support/fake_responses_server.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <tuple>

#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* TOKEN = "sk-held-in-roots-file-0123456789";
constexpr const char* MARK = "kept-by-root-7f3a";

// Where the link stands and what it leads to: a root folder, or a root file holding `content`.
struct LinkPlace {
    const char* what;
    const char* at;  // under the working folder
    bool leads_to_folder;
    std::vector<std::string> args;
    const char* content;
    const char* said;  // in standard error or the log when the link is refused
};

// The folder the link stands in (and the working folder, logs/ and reports/ with it).
struct LinkFolder {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool sudo;  // root runs as sudo does for the account 65534
    bool followed;
};

constexpr gid_t TEAM_GROUP = 4242;

const LinkPlace PLACES[] = {
    {"folder_on_the_way", "sub", true, {"--report", "sub/r.md"}, "", "refusing to use the folder sub: it is a symbolic link"},
    {"logs", "logs", true, {"--check"}, "", "start-up failed: refusing to open the log folder logs: it is a symbolic link"},
    {"the_log", "logs/sagrin.log", false, {"--check"}, "root's own lines\n",
     "start-up failed: refusing to open the log file logs/sagrin.log: it is a symbolic link"},
    {"the_report", "reports/sagrin_report.md", false, {"--report"}, "root's own report\n",
     "INFO [report] saved to reports/sagrin_report.md"},
    {"the_baseline", "reports/diff_baseline.json", false, {"--diff"}, "{\"marker\": \"kept-by-root-7f3a\"}",
     "WARNING [diff] baseline not read: reports/diff_baseline.json is a symbolic link in "},
    {"dotenv", ".env", false, {"--ask", "disk space?"}, "OPENAI_API_KEY=sk-held-in-roots-file-0123456789\n",
     ".env not loaded: .env is a symbolic link in "},
};

const LinkFolder FOLDERS[] = {
    {"sudo_users", unprivileged::NOBODY, 0755, true, false},
    {"strangers_without_sudo", unprivileged::STRANGER, 0755, false, false},
    {"roots_its_group_may_write", 0, 0775, false, false},
    {"roots_own", 0, 0755, false, true},
};

class LinkFolderTest : public ::testing::TestWithParam<std::tuple<LinkPlace, LinkFolder>> {};

TEST_P(LinkFolderTest, LeadsOnlyFromAFolderRootControls) {
    const auto& [place, folder] = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the link and to give folders away";
    FakeResponsesServer model({FakeReply::text("body"), FakeReply::text("body")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    box.set("OPENAI_API_KEY", place.at == std::string(".env") ? std::nullopt : std::optional<std::string>("sk-e2e-test-key"));
    box.set("SUDO_UID", folder.sudo ? std::optional<std::string>(std::to_string(folder.owner)) : std::nullopt);

    // Root's target, in a folder of root's elsewhere.
    TempDir kept;
    fs::permissions(kept.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path target = kept.path() / "target";
    if (place.leads_to_folder) {
        fs::create_directory(target);
    } else {
        std::ofstream(target) << place.content;
    }
    const gid_t group = folder.owner == 0 ? TEAM_GROUP : folder.owner;
    for (const fs::path& holder : {box.work(), box / "logs", box / "reports"}) {
        fs::create_directories(holder);
        ASSERT_EQ(::chown(holder.c_str(), folder.owner, group), 0);
        ASSERT_EQ(::chmod(holder.c_str(), folder.mode), 0);
    }
    if (place.at == std::string("logs")) fs::remove(box / "logs");
    fs::create_symlink(target, box / place.at);

    ProgramRun run = box.run(place.args);
    std::string log;
    if (fs::is_regular_file(box / "logs/sagrin.log"))
        for (const std::string& line : box.log()) log += line + "\n";
    std::string requests;
    for (const auto& request : model.requests()) requests += request.body + request.header("Authorization") + "\n";
    const bool reached = place.leads_to_folder ? !fs::is_empty(target)
                         : place.at == std::string(".env") ? requests.find(TOKEN) != std::string::npos
                         : place.at == std::string("reports/diff_baseline.json") ? requests.find(MARK) != std::string::npos
                                                                                  : read_file(target) != place.content;
    EXPECT_EQ(reached, folder.followed) << run.err << log;
    if (folder.followed) return;
    // Under sudo no .env is read at all, link or not.
    EXPECT_THAT(run.err + log, HasSubstr(folder.sudo && place.at == std::string(".env") ? ".env not loaded: not read under sudo; "
                                                                                        : place.said));
    if (place.leads_to_folder) {
        EXPECT_TRUE(fs::is_empty(target));
    } else {
        EXPECT_EQ(read_file(target), place.content);
    }
    EXPECT_THAT(requests, Not(HasSubstr(TOKEN)));
    EXPECT_THAT(requests, Not(HasSubstr(MARK)));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(TOKEN)));
}

INSTANTIATE_TEST_SUITE_P(, LinkFolderTest, ::testing::Combine(::testing::ValuesIn(PLACES), ::testing::ValuesIn(FOLDERS)),
                         [](const ::testing::TestParamInfo<std::tuple<LinkPlace, LinkFolder>>& info) {
                             return std::string(std::get<0>(info.param).what) + "_in_" + std::get<1>(info.param).what;
                         });

}  // namespace
}  // namespace sagrin::testing
