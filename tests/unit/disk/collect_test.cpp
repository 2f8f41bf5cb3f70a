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

// A df that behaves like GNU df: it refuses -i next to --output, and without -B its inode
// counts follow DF_BLOCK_SIZE, BLOCK_SIZE or BLOCKSIZE (`inodes` with "_human" before ".txt").
std::string fake_df(const std::string& space, const std::string& inodes, const std::string& log, int status = 0) {
    const std::string human = inodes.substr(0, inodes.size() - 4) + "_human.txt";
    return "#!/bin/sh\n"
           "echo \"df $*\" >> '" + log + "'\n"
           "units=\"${DF_BLOCK_SIZE:-${BLOCK_SIZE:-$BLOCKSIZE}}\"\n"
           "case \"$*\" in *-B*) units= ;; esac\n"
           "case \"$*\" in\n"
           "  -i*) echo 'df: options -i and --output are mutually exclusive' >&2; exit 1 ;;\n"
           "  *itotal*) case \"$units\" in human-readable|si) /bin/cat '" + human + "' ;; *) /bin/cat '" + inodes + "' ;; esac ;;\n"
           "  *) /bin/cat '" + space + "' ;;\n"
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
              "df -B1 --output=source,fstype,itotal,iused,iavail,ipcent,target\n"
              "du -h --max-depth=1 -x /\n");
}

TEST_F(DiskCollect, BlockSizeSettingsOfTheEnvironmentChangeNothing) {
    install_server_fakes();
    const std::pair<const char*, const char*> settings[] = {
        {"BLOCK_SIZE", "human-readable"}, {"DF_BLOCK_SIZE", "si"}, {"BLOCKSIZE", "human-readable"}, {"BLOCK_SIZE", "si"}};
    for (const auto& [name, value] : settings) {
        ScopedEnv setting(name, value);
        EXPECT_EQ(to_json_text(collect_with_fakes_only()), fixture("envelope/server_disk.json")) << name << "=" << value;
    }
}

// One line that cannot be read costs that filesystem alone, noted in partial_errors.
TEST_F(DiskCollect, OddListingLinesCostOnlyThemselves) {
    struct Case {
        const char* name;
        std::string space_line, inode_line;
        std::vector<std::string> mounts;
        const char* partial_error;  // nullptr: none
    };
    const Case cases[] = {
        {"source with a blank", "my src tmpfs 1048576 0 1048576 0% /mnt/x", "my src tmpfs 64 1 63 2% /mnt/x",
         {"/", "/srv"}, nullptr},
        {"sshfs source with blanks", "u@h:/my dir fuse.sshfs 1073741824 0 1073741824 0% /mnt/my dir",
         "u@h:/my dir fuse.sshfs 0 0 0 - /mnt/my dir", {"/", "/mnt/my dir", "/srv"}, nullptr},
        {"space line unreadable", "/dev/z ext4 - 1 0 1% /z", "/dev/z ext4 1 1 0 100% /z", {"/", "/srv"},
         "df listing of '/z': size is not an integer: '-'"},
        {"inode line unreadable", "/dev/z ext4 1 1 0 100% /z", "/dev/z ext4 1K 1 0 100% /z", {"/", "/z", "/srv"},
         "df listing of '/z': inodes is not an integer: '1K'"},
    };
    for (const auto& c : cases) {
        bin_.write("space.txt", "h\n/dev/a ext4 1 1 0 100% /\n" + c.space_line + "\n/dev/b xfs 1 1 0 100% /srv\n");
        bin_.write("inodes.txt", "h\n/dev/a ext4 1 1 0 100% /\n" + c.inode_line + "\n/dev/b xfs 1 1 0 100% /srv\n");
        bin_.write_script("df", fake_df((bin_ / "space.txt").string(), (bin_ / "inodes.txt").string(), log()));
        bin_.write_script("du", fake_du(fixture_path("du/server_root.txt"), log()));
        json envelope = collect_with_fakes_only();
        ASSERT_TRUE(envelope["ok"]) << c.name << ": " << envelope["error"];
        std::vector<std::string> mounts;
        for (const json& filesystem : envelope["data"]["filesystems"]) mounts.push_back(filesystem["mount"]);
        EXPECT_EQ(mounts, c.mounts) << c.name;
        EXPECT_EQ(envelope["data"]["root_directory_breakdown"]["top_directories"].size(), 8u) << c.name;
        if (c.partial_error) {
            EXPECT_EQ(envelope["data"]["partial_errors"], json({{"filesystems", c.partial_error}})) << c.name;
        } else {
            EXPECT_FALSE(envelope["data"].contains("partial_errors")) << c.name;
        }
    }
}

// Names are raw bytes: the one that is not UTF-8 shows U+FFFD and the sizes stay right.
TEST_F(DiskCollect, NamesThatAreNotUtf8AreReadWithReplacementCharacters) {
    bin_.write_script("df", "#!/bin/sh\nprintf 'h\\n/dev/a ext4 1073741824 0 1073741824 0%% /caf\\351\\n'\n");
    bin_.write_script("du", "#!/bin/sh\nprintf '4.0K\\t/caf\\351\\n1.0G\\t/srv\\n2.0G\\t/\\n'\nexit 1\n");
    json envelope = collect_with_fakes_only();
    ASSERT_TRUE(envelope["ok"]) << envelope["error"];
    EXPECT_EQ(envelope["data"]["filesystems"][0]["mount"], "/caf\xef\xbf\xbd");
    EXPECT_EQ(envelope["data"]["filesystems"][0]["size_gb"], 1.0);
    const json& top = envelope["data"]["root_directory_breakdown"]["top_directories"];
    EXPECT_EQ(top, json::parse(R"([{"path": "/srv", "size": "1.0G"}, {"path": "/caf\ufffd", "size": "4.0K"}])"));
    EXPECT_TRUE(envelope["data"]["root_directory_breakdown"].contains("note"));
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
    bin_.write_script("df", "#!/bin/sh\nexec /bin/sleep 100\n");
    bin_.write_script("du", fake_du(fixture_path("du/server_root.txt"), log()));
    auto started = std::chrono::steady_clock::now();
    json envelope = collect_with_fakes_only();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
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
