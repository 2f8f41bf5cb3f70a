#include "collectors/services/services.hpp"

#include "common/command.hpp"
#include "support/fake_commands.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace sagrin::collectors::services {
namespace {

using testing::darwin_refusal;
using testing::fixture_path;
using testing::sh_print_file;

// How the fake systemctl answers one query: a shell snippet run for it.
std::string print_fixture(const std::string& name, int status = 0) {
    return sh_print_file(fixture_path("systemctl/" + name), status);
}

const std::string NOT_BOOTED =
    "/bin/cat '" + fixture_path("systemctl/list-units-not-booted.stderr.txt").string() + "' >&2; exit 1";
const std::string UNIT_FILES = "systemctl list-unit-files --type=service --no-legend --plain";
const std::string UNITS = "systemctl list-units --type=service --all --no-legend --plain";
const std::string NOT_BOOTED_REASON =
    ": exited with status 1: System has not been booted with systemd as init system (PID 1). Can't operate. "
    "Failed to connect to bus: Host is down";

class ServicesCollect : public ::testing::Test {
protected:
    // A fake systemctl that answers each query by running its snippet.
    void fake_systemctl(const std::string& unit_files, const std::string& units) {
        fakes.add("systemctl", "case \"$1\" in\n"
                               "  list-unit-files) " + unit_files + ";;\n"
                               "  list-units) " + units + ";;\n"
                               "esac");
    }

    // Snippets may call the host's own commands by name (sleep).
    testing::FakeCommands fakes{testing::HostCommands::after_the_fakes};
};

TEST_F(ServicesCollect, BothQueriesGiveTheFullEnvelope) {
    fake_systemctl(print_fixture("unit-files.txt"), print_fixture("list-units.txt"));
    const json envelope = collect();
    EXPECT_EQ(fakes.calls(), UNIT_FILES + "\n" + UNITS + "\n");
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["collector"], "services");
    EXPECT_TRUE(envelope["error"].is_null());
    EXPECT_FALSE(envelope["data"].contains("partial_errors"));
    EXPECT_EQ(envelope["data"]["summary"], (json{{"total", 11}, {"running", 5}, {"failed", 1}, {"enabled", 6}}));
    EXPECT_EQ(envelope["data"]["failed_services"][0]["name"], "nginx.service");
}

TEST_F(ServicesCollect, HostWithoutSystemdReportsTheFailedQuery) {
    fake_systemctl(print_fixture("list-unit-files.txt"), NOT_BOOTED);
    const json envelope = collect();
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    const json& data = envelope["data"];
    EXPECT_EQ(std::prev(data.end()).key(), "partial_errors");
    EXPECT_EQ(data["partial_errors"], (json{{"active_states", UNITS + NOT_BOOTED_REASON}}));
    EXPECT_EQ(data["summary"], (json{{"total", 107}, {"running", 0}, {"failed", 0}, {"enabled", 5}}));
}

TEST_F(ServicesCollect, NonZeroExitWithUnitsIsParsed) {
    fake_systemctl(print_fixture("unit-files.txt", 1), print_fixture("list-units.txt", 3));
    const json envelope = collect();
    ASSERT_EQ(envelope["ok"], true);
    EXPECT_FALSE(envelope["data"].contains("partial_errors"));
    EXPECT_EQ(envelope["data"]["summary"]["total"], 11);
}

TEST_F(ServicesCollect, FailuresWithoutAnyUnit) {
    struct Case {
        std::string unit_files, units, error;
    };
    const std::vector<Case> cases = {
        {"exit 0", "printf '  \\n'", "no service data available"},
        {NOT_BOOTED, NOT_BOOTED, UNIT_FILES + NOT_BOOTED_REASON + "; " + UNITS + NOT_BOOTED_REASON},
        {"exit 2", "exit 0", UNIT_FILES + ": exited with status 2"},
    };
    for (const Case& c : cases) {
        fake_systemctl(c.unit_files, c.units);
        const json envelope = collect();
        EXPECT_EQ(to_json_text(envelope), to_json_text(json{{"collector", "services"},
                                                             {"ok", false},
                                                             {"data", nullptr},
                                                             {"error", c.error}}));
    }
}

TEST_F(ServicesCollect, OneFailedQueryKeepsTheOtherTable) {
    // Output that is not UTF-8 fails the query like a command that cannot run.
    fake_systemctl("printf 'caf\\351.service enabled\\n'", print_fixture("list-units.txt"));
    const json envelope = collect();
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    ASSERT_TRUE(envelope["data"]["partial_errors"].contains("enabled_states"));
    EXPECT_EQ(envelope["data"]["partial_errors"].size(), 1u);
    EXPECT_FALSE(envelope["data"]["partial_errors"]["enabled_states"].get<std::string>().empty());
    EXPECT_EQ(envelope["data"]["services"][0]["enabled"], "unknown");
}

TEST_F(ServicesCollect, MissingSystemctlFailsBothQueries) {
    testing::ScopedEnv only_fakes("PATH", fakes.path().string());
    std::string message;
    try {
        run_command({"systemctl"}, 1);
    } catch (const CommandError& failure) {
        message = failure.what();
    }
    ASSERT_FALSE(message.empty());
    const json envelope = collect();
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"], message + "; " + message);
}

TEST_F(ServicesCollect, OffLinuxRefusesBeforeRunningSystemctl) {
    fake_systemctl(print_fixture("unit-files.txt"), print_fixture("list-units.txt"));
    testing::ScopedHostSystem on_darwin("Darwin");
    EXPECT_EQ(to_json_text(collect()), darwin_refusal("services", "uses systemd/systemctl"));
    EXPECT_EQ(fakes.calls(), "");
}

TEST_F(ServicesCollect, QueryThatOutlivesItsTimeoutFails) {
    fake_systemctl("exec sleep 60", "exec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(get_enabled_states(0.2), CommandError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace sagrin::collectors::services
