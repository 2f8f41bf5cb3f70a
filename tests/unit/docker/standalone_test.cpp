#include "support/pty_program.hpp"
#include "support/temp_dir.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace sagrin::testing;

// A collector run by itself and interrupted at the terminal stops the command it is waiting
// on as well, and ends with the interrupt's status.
TEST(DockerRunByItself, CtrlCStopsTheRunningCommand) {
    TempDir dir;
    dir.write_script("bin/docker",
                     "#!/bin/sh\necho $$ > '" + (dir / "pid").string() + "'\nexec /bin/sleep 30\n");
    ProgramOptions options;
    options.env["PATH"] = (dir / "bin").string();
    PtyProgram program({(build_dir() / "bin" / "sagrin-docker").string()}, options);
    for (int i = 0; i < 200 && !std::filesystem::exists(dir / "pid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(dir / "pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.interrupt();
    EXPECT_EQ(program.wait_exit(10), 130);
    EXPECT_EQ(program.ending_signal(), 0);
    pid_t command = std::stoi(read_file(dir / "pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(kill(command, 0), 0) << "the fake docker command is still running";
}
