/*
 * Runs the disk collector end to end against fake df and du scripts held by FakeCommands. Each
 * test checks the returned envelope of collector, ok, data and error, and the command lines the
 * fakes logged. Collection runs df for the space listing, df again for the inode listing, then du
 * over /. A bad listing line, a missing command or a df timeout fails the whole envelope, and du
 * never runs after a df failure; non-zero exits alone do not fail it. The host system and
 * environment are switched per test through scoped objects.
 */
#include "collectors/disk/disk.hpp"
#include "common/command.hpp"
#include "common/interrupt.hpp"
#include "support/fake_commands.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace sagrin::collectors::disk {
namespace {

using sagrin::testing::darwin_refusal;
using sagrin::testing::FakeCommands;
using sagrin::testing::fixture;
using sagrin::testing::fixture_path;
using sagrin::testing::ScopedEnv;
using sagrin::testing::ScopedHostSystem;
using sagrin::testing::sh_print_file;
using sagrin::testing::TempDir;

// The body of a df that behaves like GNU df: it refuses -i next to --output, and without -B
// its inode counts follow DF_BLOCK_SIZE, BLOCK_SIZE or BLOCKSIZE (`inodes` with "_human"
// before ".txt").
std::string gnu_df(const std::filesystem::path& space, const std::filesystem::path& inodes, int status = 0) {
    // With inodes at df/server_inodes.txt, the human listing is df/server_inodes_human.txt beside
    // it.
    const std::filesystem::path human = inodes.parent_path() / (inodes.stem().string() + "_human.txt");
    // The case order matters: a first argument of -i is refused with exit 1 before the itotal
    // check. Any -B argument clears units, so the human listing is printed only for inode runs
    // without -B under human-readable or si. The status is returned after the listing, so a
    // non-zero exit still carries output.
    return "units=\"${DF_BLOCK_SIZE:-${BLOCK_SIZE:-$BLOCKSIZE}}\"\n"
           "case \"$*\" in *-B*) units= ;; esac\n"
           "case \"$*\" in\n"
           "  -i*) echo 'df: options -i and --output are mutually exclusive' >&2; exit 1 ;;\n"
           "  *itotal*) case \"$units\" in human-readable|si) /bin/cat '" + human.string() + "' ;; *) /bin/cat '" +
           inodes.string() + "' ;; esac ;;\n"
           "  *) /bin/cat '" + space.string() + "' ;;\n"
           "esac\n"
           "exit " + std::to_string(status);
}

// A whole du script that notes its call in `log` and prints `listing`.
std::string fake_du(const std::filesystem::path& listing, const std::filesystem::path& log, int status = 0) {
    // This script logs its call, unlike a plain write_script body, so calls() shows whether du
    // ran.
    return FakeCommands::noting_script("du", log, sh_print_file(listing, status));
}

class DiskCollect : public ::testing::Test {
protected:
    std::filesystem::path log() const { return bin_.log(); }
    // Gives the logged invocations one per line, in the order they ran.
    std::string calls() const { return bin_.calls(); }
    void install_server_fakes(int status = 0) {
        // df and du get the same status, so one failing status tests both exits at once.
        bin_.add("df", gnu_df(fixture_path("df/server_space.txt"), fixture_path("df/server_inodes.txt"), status));
        bin_.add("du", sh_print_file(fixture_path("du/server_root.txt"), status));
    }
    // Only the fake commands are on PATH, so a missing fake is a missing command.
    json collect_with_fakes_only() { return collect(); }

    FakeCommands bin_;
};

TEST_F(DiskCollect, ServerListingsGiveTheWholeEnvelope) {
    install_server_fakes();
    json envelope = collect_with_fakes_only();
    // The envelope text must match the fixture exactly. The calls must show the space listing, the
    // inode listing and du, in that order and with these options.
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

// Space and inode listings in `folder` with the given lines between a line for "/" and one for "/srv".
void write_listings(const TempDir& folder, const std::string& space_line, const std::string& inode_line) {
    // Both files put a header, a / line and a /srv line around the case line, so only the case
    // line varies.
    folder.write("space.txt", "h\n/dev/a ext4 1 1 0 100% /\n" + space_line + "\n/dev/b xfs 1 1 0 100% /srv\n");
    folder.write("inodes.txt", "h\n/dev/a ext4 1 1 0 100% /\n" + inode_line + "\n/dev/b xfs 1 1 0 100% /srv\n");
}

TEST_F(DiskCollect, SourcesWithBlanksAreRead) {
    struct Case {
        const char* name;
        std::string space_line, inode_line;
        std::vector<std::string> mounts;
    };
    // A source with blanks and an ignored type is dropped, leaving / and /srv. The sshfs mount,
    // with blanks in both source and mount, keeps its listing place between them.
    const Case cases[] = {
        {"ignored_type", "my src tmpfs 1048576 0 1048576 0% /mnt/x", "my src tmpfs 64 1 63 2% /mnt/x", {"/", "/srv"}},
        {"sshfs", "u@h:/my dir fuse.sshfs 1073741824 0 1073741824 0% /mnt/my dir",
         "u@h:/my dir fuse.sshfs 0 0 0 - /mnt/my dir", {"/", "/mnt/my dir", "/srv"}},
    };
    for (const auto& c : cases) {
        TempDir listings;
        write_listings(listings, c.space_line, c.inode_line);
        bin_.add("df", gnu_df(listings / "space.txt", listings / "inodes.txt"));
        bin_.add("du", sh_print_file(fixture_path("du/server_root.txt")));
        json envelope = collect_with_fakes_only();
        // ASSERT inside the loop ends the whole test at the first failing case.
        ASSERT_TRUE(envelope["ok"]) << c.name << ": " << envelope["error"];
        std::vector<std::string> mounts;
        for (const json& filesystem : envelope["data"]["filesystems"]) mounts.push_back(filesystem["mount"]);
        EXPECT_EQ(mounts, c.mounts) << c.name;
        EXPECT_EQ(envelope["data"]["root_directory_breakdown"]["top_directories"].size(), 8u) << c.name;
        EXPECT_FALSE(envelope["data"].contains("partial_errors")) << c.name;
    }
}

// One listing line that cannot be read fails the whole collector, and du never runs.
TEST_F(DiskCollect, AnUnreadableListingLineFailsTheWholeCollector) {
    struct Case {
        const char* name;
        std::string space_line, inode_line;
        const char* error;
        const char* calls;
    };
    // A bad use% fails the space listing, so the inode df never runs. A bad inode count fails
    // after both df runs. du appears in neither case.
    const Case cases[] = {
        {"space_percent", "/dev/vdb1 ext4 1073741824 1063741824 10000000 - /data", "/dev/vdb1 ext4 1 1 0 100% /data",
         "df listing of '/data': use% is not an integer: '-'",
         "df -B1 --output=source,fstype,size,used,avail,pcent,target\n"},
        {"inode_count", "/dev/z ext4 1 1 0 100% /z", "/dev/z ext4 1K 1 0 100% /z",
         "df listing of '/z': inodes is not an integer: '1K'",
         "df -B1 --output=source,fstype,size,used,avail,pcent,target\n"
         "df -B1 --output=source,fstype,itotal,iused,iavail,ipcent,target\n"},
    };
    for (const auto& c : cases) {
        // The log is removed so that calls() holds only this case's invocations.
        std::filesystem::remove(log());
        TempDir listings;
        write_listings(listings, c.space_line, c.inode_line);
        bin_.add("df", gnu_df(listings / "space.txt", listings / "inodes.txt"));
        bin_.add("du", sh_print_file(fixture_path("du/server_root.txt")));
        EXPECT_EQ(collect_with_fakes_only(), json({{"collector", "disk"}, {"ok", false}, {"data", nullptr}, {"error", c.error}}))
            << c.name;
        EXPECT_EQ(calls(), c.calls) << c.name;
    }
}

// Names are raw bytes: the one that is not UTF-8 shows U+FFFD and the sizes stay right.
TEST_F(DiskCollect, NamesThatAreNotUtf8AreReadWithReplacementCharacters) {
    // The same printf serves both df runs, so its counts are read as inode counts too. The doubled
    // percent sign prints as one percent sign under printf.
    bin_.add("df", "printf 'h\\n/dev/a ext4 1073741824 0 1073741824 0%% /caf\\351\\n'");
    // du exits 1 after its listing. Its entries come back sorted by size with the / total left
    // out, and the non-zero exit adds a note to the breakdown.
    bin_.add("du", "printf '4.0K\\t/caf\\351\\n1.0G\\t/srv\\n2.0G\\t/\\n'\nexit 1");
    json envelope = collect_with_fakes_only();
    ASSERT_TRUE(envelope["ok"]) << envelope["error"];
    EXPECT_EQ(envelope["data"]["filesystems"][0]["mount"], "/caf\xef\xbf\xbd");
    EXPECT_EQ(envelope["data"]["filesystems"][0]["size_gb"], 1.0);
    const json& top = envelope["data"]["root_directory_breakdown"]["top_directories"];
    EXPECT_EQ(top, json::parse(R"([{"path": "/srv", "size": "1.0G"}, {"path": "/caf\ufffd", "size": "4.0K"}])"));
    EXPECT_TRUE(envelope["data"]["root_directory_breakdown"].contains("note"));
}

TEST_F(DiskCollect, NonZeroExitsAreNoFailure) {
    // Status 1 for both df runs and for du still yields all four filesystems with inode counts,
    // plus a note.
    install_server_fakes(1);
    json envelope = collect_with_fakes_only();
    ASSERT_TRUE(envelope["ok"]) << envelope.dump();
    EXPECT_EQ(envelope["data"]["filesystems"].size(), 4u);
    EXPECT_EQ(envelope["data"]["filesystems"][0]["inodes_total"], 6553600);
    EXPECT_TRUE(envelope["data"]["root_directory_breakdown"].contains("note"));
}

TEST_F(DiskCollect, EmptyListingsStillSucceed) {
    // A header-only df and a silent du give empty lists and an ok breakdown with no note.
    bin_.add("df", "echo 'Filesystem Type Size Used Avail Use% Mounted on'");
    bin_.add("du", "");
    json envelope = collect_with_fakes_only();
    EXPECT_EQ(to_json_text(envelope["data"]),
              "{\n  \"filesystems\": [],\n  \"root_directory_breakdown\": {\n    \"ok\": true,\n"
              "    \"top_directories\": []\n  }\n}");
}

TEST_F(DiskCollect, AnyOtherFailureFailsTheWholeCollector) {
    // du never runs once df failed.
    struct Case {
        const char* name;
        const char* df;  // nullptr: not installed
        const char* du;
        const char* error_part;
    };
    const Case cases[] = {
        {"df missing", nullptr, "", "df: command not found"},
        {"du missing", "echo 'h'\necho '/dev/a ext4 1 1 0 100% /'", nullptr, "du: command not found"},
    };
    for (const auto& c : cases) {
        // Clearing first means a nullptr entry leaves that command absent.
        bin_.clear();
        if (c.df) bin_.add("df", c.df);
        if (c.du) bin_.add("du", c.du);
        json envelope = collect_with_fakes_only();
        EXPECT_EQ(envelope["collector"], "disk") << c.name;
        EXPECT_FALSE(envelope["ok"]) << c.name;
        EXPECT_TRUE(envelope["data"].is_null()) << c.name;
        EXPECT_NE(envelope["error"].get<std::string>().find(c.error_part), std::string::npos)
            << c.name << ": " << envelope["error"];
        // No logged call may contain du, so du was never started after the failure.
        EXPECT_THAT(calls(), ::testing::Not(::testing::HasSubstr("du "))) << c.name;
    }
}

TEST_F(DiskCollect, OffLinuxRefusesBeforeRunningDf) {
    install_server_fakes();
    // The collector sees Darwin and returns the shared refusal envelope without running any
    // command, so calls stays empty.
    ScopedHostSystem on_darwin("Darwin");
    EXPECT_EQ(to_json_text(collect_with_fakes_only()), darwin_refusal("disk", "uses GNU coreutils' `df --output`"));
    EXPECT_EQ(calls(), "");
}

TEST_F(DiskCollect, DfThatOutlivesFiveSecondsFailsTheCollectorBeforeDu) {
    // df is a plain script that logs nothing and sleeps far past the five-second limit, while du
    // logs its call, so an empty log proves du never ran. The 50-second bound only checks that the
    // wait was cut short.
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
    // PATH holds only the fake folder. With a timeout of 0.3 seconds as the last argument, a
    // timeout returns the failed breakdown rather than throwing.
    ScopedEnv path("PATH", bin_.path().string());
    EXPECT_EQ(to_json_text(get_top_directories("/", 8, 0.3)),
              "{\n  \"ok\": false,\n  \"error\": \"du on / timed out after 0.3s, skipped\"\n}");
}

TEST_F(DiskCollect, DuThatCannotStartIsNotTakenForATimeout) {
    // No du is installed, so starting it fails, and that must raise CommandError instead of giving
    // the timeout form.
    EXPECT_THROW(get_top_directories("/", 8, 0.3), CommandError);
}

TEST_F(DiskCollect, AnInterruptDuringDuIsNeverCaught) {
    install_server_fakes();
    // The script sends SIGINT to $PPID, the process that started the shell, and then sleeps.
    bin_.write_script("du", "#!/bin/sh\nkill -INT $PPID\nexec /bin/sleep 30\n");
    install_interrupt_handler();
    auto started = std::chrono::steady_clock::now();
    // Interrupted must leave collect() rather than be turned into an error envelope, and well
    // before du's 30-second sleep ends.
    EXPECT_THROW(collect_with_fakes_only(), Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // Reset the interrupt so that later tests do not see it.
    clear_interrupt();
}

}  // namespace
}  // namespace sagrin::collectors::disk
