/*
 * Tests the processes collector's collect with a fake ps as the only command on PATH. The data
 * combines four /proc readings with the parsed ps table, and any ps problem lands in
 * partial_errors.processes while the envelope stays ok. The cases cover row parsing and counting,
 * passing ww so that terminal width settings cannot cut lines, exit status, a missing ps, the
 * five-second timeout, interrupt propagation, and refusal on a non-Linux host.
 */
#include "collectors/processes/processes.hpp"
#include "common/interrupt.hpp"
#include "support/fake_commands.hpp"
#include "support/json_keys.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace sagrin::collectors::processes {
namespace {

using sagrin::testing::darwin_refusal;
using sagrin::testing::FakeCommands;
using sagrin::testing::keys_of;
using sagrin::testing::ScopedEnv;
using sagrin::testing::ScopedHostSystem;
using sagrin::testing::sh_print;

// The header repeats COMMAND, as the real ps output does for these columns.
const std::string PS_HEADER = "  PID COMMAND         %CPU %MEM   RSS     TIME STAT COMMAND";

// The four /proc readings always succeed here, so only the process table varies.
class ProcessesCollect : public ::testing::Test {
protected:
    // A fake ps that runs `script`, the only command on PATH.
    json collect_with_ps(const std::string& script) {
        fakes_.add("ps", script);
        return collect();
    }

    FakeCommands fakes_;
};

TEST_F(ProcessesCollect, ReportsReadingsAndTheProcessTableInOrder) {
    // $PPID is this test program: its own line must not be counted.
    json envelope = collect_with_ps("printf '%s\\n' '" + PS_HEADER +
                                    "'\n"
                                    "echo \"  $PPID sagrin_test  99.0 50.0 900000 00:10:00 R sagrin\"\n"
                                    "echo '    1 systemd    0.5  0.1  1024 00:00:05 Ss /sbin/init'\n"
                                    "echo ' 9088 tmux: server 1.5 0.2 3196 00:00:00 S tmux'\n"
                                    "echo '  666 defunct    0.0  0.0     0 00:00:00 Z [defunct]'\n"
                                    "echo '  700 ps         0.0  0.0  2000 00:00:00 R ps -eo x'\n");
    ASSERT_TRUE(envelope["ok"]) << envelope.dump();
    EXPECT_EQ(keys_of(envelope), (std::vector<std::string>{"collector", "ok", "data", "error"}));
    EXPECT_EQ(envelope["collector"], "processes");
    EXPECT_TRUE(envelope["error"].is_null());
    const json& data = envelope["data"];
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"cpu_count", "cpu_percent", "load_average", "uptime", "memory",
                                                        "process_count", "zombie_count", "top_processes_by_cpu",
                                                        "top_processes_by_memory"}));
    EXPECT_TRUE(data["cpu_count"].is_number_integer());
    EXPECT_TRUE(data["cpu_percent"].is_number_float());
    EXPECT_EQ(data["process_count"], 3);
    EXPECT_EQ(data["zombie_count"], 1);
    EXPECT_EQ(data["top_processes_by_cpu"][0]["command"], "tmux: server");
    EXPECT_EQ(data["top_processes_by_memory"][0]["pid"], "9088");
}

// procps ps cuts its lines at COLUMNS even into a pipe, unless asked for unlimited width.
TEST_F(ProcessesCollect, TerminalWidthSettingsDoNotCutCommandLines) {
    // The command line is far longer than 45 columns, so any cut would show.
    const std::string init = "/lib/systemd/systemd --system --deserialize=17 --log-level=info --log-target=journal "
                             "--crash-reboot=yes --show-status=auto one two three four five six";
    const std::string listing = sh_print(PS_HEADER + "\n    1 systemd          9.0  0.1 18624 00:00:05 Ss   " + init + "\n");
    // This script prints the full listing only when an argument is ww or -ww; otherwise it cuts
    // lines at COLUMNS when that is set. The collector must therefore pass ww.
    const std::string procps_like =
        "case \" $* \" in\n"
        "  *\" ww \"*|*\" -ww \"*) " + listing + " ;;\n"
        "  *) if [ -n \"$COLUMNS\" ]; then " + listing + " | /usr/bin/cut -c \"1-$COLUMNS\"; else " + listing + "; fi ;;\n"
        "esac\n";
    // LINES is included to check that a height setting drops no rows either.
    const std::pair<const char*, const char*> settings[] = {{"COLUMNS", "45"}, {"COLUMNS", "40"}, {"LINES", "3"}};
    for (const auto& [name, value] : settings) {
        ScopedEnv setting(name, value);
        json envelope = collect_with_ps(procps_like);
        ASSERT_TRUE(envelope["ok"]) << name << "=" << value;
        ASSERT_EQ(envelope["data"]["process_count"], 1) << name << "=" << value;
        EXPECT_EQ(envelope["data"]["top_processes_by_cpu"][0]["command_line"], init) << name << "=" << value;
    }
}

TEST_F(ProcessesCollect, PsFailuresFailOnlyTheProcessSection) {
    struct Case {
        const char* name;
        std::string script;
        const char* message_part;
    };
    // One row holds the byte \377, which is not valid UTF-8, and one holds "n/a" in the %CPU
    // column; each error message must contain the listed part.
    const Case cases[] = {
        {"not UTF-8", "echo '" + PS_HEADER + "'\nprintf '  1 b\\377sh 0.0 0.0 1 00:00:00 S x\\n'\n", "UTF-8"},
        {"bad %cpu", "echo '" + PS_HEADER + "'\necho '  1 bash n/a 0.0 1 00:00:00 S bash'\n", "%cpu"},
    };
    for (const auto& c : cases) {
        json envelope = collect_with_ps(c.script);
        ASSERT_TRUE(envelope["ok"]) << c.name;
        const json& data = envelope["data"];
        // The ps-derived keys are absent while the /proc readings such as memory remain, and
        // partial_errors is appended as the last key.
        EXPECT_FALSE(data.contains("process_count")) << c.name;
        EXPECT_FALSE(data.contains("top_processes_by_cpu")) << c.name;
        EXPECT_TRUE(data.contains("memory")) << c.name;
        EXPECT_EQ(keys_of(data["partial_errors"]), std::vector<std::string>{"processes"}) << c.name;
        EXPECT_NE(data["partial_errors"]["processes"].get<std::string>().find(c.message_part), std::string::npos)
            << c.name << ": " << data["partial_errors"]["processes"];
        EXPECT_EQ(keys_of(data).back(), "partial_errors");
    }
}

TEST_F(ProcessesCollect, NonZeroExitIsNoFailure) {
    // A nonzero exit still lets printed rows be parsed; with only stderr output, the result is a
    // zero count and an empty list, with no partial error.
    json with_lines = collect_with_ps("echo '" + PS_HEADER + "'\necho '  5 bash 0.0 0.0 1 00:00:00 S bash'\nexit 1\n");
    EXPECT_EQ(with_lines["data"]["process_count"], 1);
    json empty = collect_with_ps("echo 'ps: cannot read /proc' >&2\nexit 1\n");
    ASSERT_TRUE(empty["ok"]);
    EXPECT_EQ(empty["data"]["process_count"], 0);
    EXPECT_EQ(empty["data"]["top_processes_by_cpu"], json::array());
    EXPECT_FALSE(empty["data"].contains("partial_errors"));
}

TEST_F(ProcessesCollect, MissingPsIsASectionError) {
    // No fake ps is added, so the lookup fails with exactly this message.
    json envelope = collect();
    ASSERT_TRUE(envelope["ok"]);
    EXPECT_EQ(envelope["data"]["partial_errors"]["processes"], "ps: command not found");
}

TEST_F(ProcessesCollect, OffLinuxRefusesBeforeRunningPs) {
    // A fake ps is installed so that the empty call log proves the refusal happened before ps was
    // ever run.
    fakes_.add("ps", "");
    ScopedHostSystem on_darwin("Darwin");
    EXPECT_EQ(to_json_text(collect()), darwin_refusal("processes", "reads /proc"));
    EXPECT_EQ(fakes_.calls(), "");
}

TEST_F(ProcessesCollect, PsThatOutlivesFiveSecondsIsKilled) {
    auto started = std::chrono::steady_clock::now();
    // exec makes sleep replace the shell, so the timeout kill reaches the sleeping process; the
    // 50-second bound only shows it did not wait the full 100.
    json envelope = collect_with_ps("exec /bin/sleep 100\n");
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, std::chrono::seconds(50));
    ASSERT_TRUE(envelope["ok"]);
    EXPECT_NE(envelope["data"]["partial_errors"]["processes"].get<std::string>().find("timed out after 5"),
              std::string::npos);
}

TEST_F(ProcessesCollect, AnInterruptDuringPsIsNeverCaught) {
    // The handler must be installed so that SIGINT is recorded rather than ending the test. The
    // script sends SIGINT to this test program, and collect must throw Interrupted within 4
    // seconds instead of reporting a section error. clear_interrupt resets the state for later
    // tests.
    install_interrupt_handler();
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(collect_with_ps("kill -INT $PPID\nexec /bin/sleep 30\n"), Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    clear_interrupt();
}

}  // namespace
}  // namespace sagrin::collectors::processes
