#include "collectors/disk/disk.hpp"
#include "common/command.hpp"
#include "common/interrupt.hpp"
#include "support/fake_commands.hpp"
#include "unit/disk/fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace sagrin::collectors::disk {
namespace {

using sagrin::testing::read_file;
using sagrin::testing::ScopedEnv;
using sagrin::testing::TempDir;

// A df that behaves like GNU df: it refuses -i next to --output.
std::string fake_df(const std::string& space, const std::string& inodes, const std::string& log, int status = 0) {
    return "#!/bin/sh\n"
           "echo \"df $*\" >> '" + log + "'\n"
           "case \"$1\" in\n"
           "  -i) echo 'df: options -i and --output are mutually exclusive' >&2; exit 1 ;;\n"
           "  -B1) /bin/cat '" + space + "' ;;\n"
           "  *) /bin/cat '" + inodes + "' ;;\n"
           "esac\n"
           "exit " + std::to_string(status) + "\n";
}

std::string fake_du(const std::string& listing, const std::string& log, int status = 0) {
    return "#!/bin/sh\necho \"du $*\" >> '" + log + "'\n/bin/cat '" + listing + "'\nexit " + std::to_string(status) +
           "\n";
}

class DiskCollect : public ::testing::Test {
protected:
    std::string log() const { return (bin_ / "calls.log").string(); }
    std::string calls() const { return std::filesystem::exists(bin_ / "calls.log") ? read_file(bin_ / "calls.log") : ""; }
    void install_server_fakes(int status = 0) {
        bin_.write_script("df", fake_df(fixture_path("df/server_space.txt"), fixture_path("df/server_inodes.txt"), log(), status));
        bin_.write_script("du", fake_du(fixture_path("du/server_root.txt"), log(), status));
    }
    // Only the fake commands are on PATH, so a missing fake is a missing command.
    json collect_with_fakes_only() {
        ScopedEnv path("PATH", bin_.path().string());
        return collect();
    }

    TempDir bin_;
};

TEST_F(DiskCollect, ServerListingsGiveTheWholeEnvelope) {
    install_server_fakes();
    json envelope = collect_with_fakes_only();
    EXPECT_EQ(to_json_text(envelope), fixture("envelope/server_disk.json"));
    EXPECT_EQ(calls(),
              "df -B1 --output=source,fstype,size,used,avail,pcent,target\n"
              "df --output=source,fstype,itotal,iused,iavail,ipcent,target\n"
              "du -h --max-depth=1 -x /\n");
}

TEST_F(DiskCollect, NonZeroExitsAreNoFailure) {
    install_server_fakes(1);
    json envelope = collect_with_fakes_only();
    ASSERT_TRUE(envelope["ok"]) << envelope.dump();
    EXPECT_EQ(envelope["data"]["filesystems"].size(), 4u);
    EXPECT_EQ(envelope["data"]["filesystems"][0]["inodes_total"], 6553600);
    EXPECT_TRUE(envelope["data"]["root_directory_breakdown"].contains("note"));
}

TEST_F(DiskCollect, EmptyListingsStillSucceed) {
    bin_.write_script("df", "#!/bin/sh\necho 'Filesystem Type Size Used Avail Use% Mounted on'\n");
    bin_.write_script("du", "#!/bin/sh\n");
    json envelope = collect_with_fakes_only();
    EXPECT_EQ(to_json_text(envelope["data"]),
              "{\n  \"filesystems\": [],\n  \"root_directory_breakdown\": {\n    \"ok\": true,\n"
              "    \"top_directories\": []\n  }\n}");
}

TEST_F(DiskCollect, AnyOtherFailureFailsTheWholeCollector) {
    struct Case {
        const char* name;
        const char* df;  // nullptr: not installed
        const char* du;
        const char* error_part;
        bool du_runs;
    };
    const Case cases[] = {
        {"df missing", nullptr, "#!/bin/sh\necho du >> LOG\n", "df: command not found", false},
        {"du missing", "#!/bin/sh\necho 'h'\necho '/dev/a ext4 1 1 0 100% /'\n", nullptr, "du: command not found", false},
        {"df not UTF-8", "#!/bin/sh\nprintf 'h\\n/dev/a ext4 1 1 0 1%% /caf\\351\\n'\n", "#!/bin/sh\necho du >> LOG\n",
         "UTF-8", false},
        {"du not UTF-8", "#!/bin/sh\necho h\n", "#!/bin/sh\nprintf '4K\\t/caf\\351\\n'\n", "UTF-8", true},
        {"df field not an integer", "#!/bin/sh\necho h\necho '/dev/a ext4 - 1 0 1% /'\n", "#!/bin/sh\necho du >> LOG\n",
         "df listing of '/': size is not an integer: '-'", false},
    };
    for (const auto& c : cases) {
        TempDir bin;
        auto with_log = [&](std::string script) {
            auto at = script.find("LOG");
            if (at != std::string::npos) script.replace(at, 3, "'" + (bin / "du.log").string() + "'");
            return script;
        };
        if (c.df) bin.write_script("df", with_log(c.df));
        if (c.du) bin.write_script("du", with_log(c.du));
        ScopedEnv path("PATH", bin.path().string());
        json envelope = collect();
        EXPECT_EQ(envelope["collector"], "disk") << c.name;
        EXPECT_FALSE(envelope["ok"]) << c.name;
        EXPECT_TRUE(envelope["data"].is_null()) << c.name;
        EXPECT_NE(envelope["error"].get<std::string>().find(c.error_part), std::string::npos)
            << c.name << ": " << envelope["error"];
        if (!c.du_runs) {
            EXPECT_FALSE(std::filesystem::exists(bin / "du.log")) << c.name;
        }
    }
}

TEST_F(DiskCollect, DfThatOutlivesFiveSecondsFailsTheCollectorBeforeDu) {
    bin_.write_script("df", "#!/bin/sh\nexec /bin/sleep 30\n");
    bin_.write_script("du", fake_du(fixture_path("du/server_root.txt"), log()));
    auto started = std::chrono::steady_clock::now();
    json envelope = collect_with_fakes_only();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_FALSE(envelope["ok"]);
    EXPECT_NE(envelope["error"].get<std::string>().find("timed out after 5"), std::string::npos) << envelope["error"];
    EXPECT_EQ(calls(), "");
}

TEST_F(DiskCollect, DuPastItsTimeoutGivesTheTimeoutForm) {
    bin_.write_script("du", "#!/bin/sh\nexec /bin/sleep 30\n");
    ScopedEnv path("PATH", bin_.path().string());
    EXPECT_EQ(to_json_text(get_top_directories("/", 8, 0.3)),
              "{\n  \"ok\": false,\n  \"error\": \"du on / timed out after 0.3s, skipped\"\n}");
}

TEST_F(DiskCollect, DuThatCannotStartIsNotTakenForATimeout) {
    ScopedEnv path("PATH", bin_.path().string());
    EXPECT_THROW(get_top_directories("/", 8, 0.3), CommandError);
}

TEST_F(DiskCollect, AnInterruptDuringDuIsNeverCaught) {
    install_server_fakes();
    bin_.write_script("du", "#!/bin/sh\nkill -INT $PPID\nexec /bin/sleep 30\n");
    install_interrupt_handler();
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(collect_with_fakes_only(), Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    clear_interrupt();
}

}  // namespace
}  // namespace sagrin::collectors::disk
