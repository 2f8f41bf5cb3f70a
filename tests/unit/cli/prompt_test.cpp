#include "cli/prompt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sagrin::cli {
namespace {

// The lines a LineReader returns for `input` written to a pipe, up to the end of input.
std::vector<std::string> lines_read(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&input, fd = fds[1]] {
        for (std::size_t done = 0; done < input.size();) {
            ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    LineReader reader(fds[0]);
    std::vector<std::string> lines;
    while (std::optional<std::string> line = reader.read_line()) lines.push_back(*line);
    writer.join();
    ::close(fds[0]);
    return lines;
}

TEST(LineReader, SplitsAtLineFeedsAndKeepsALastLineWithoutOne) {
    EXPECT_EQ(lines_read(""), std::vector<std::string>{});
    EXPECT_EQ(lines_read("one\n\ntwo\r\nlast"), (std::vector<std::string>{"one", "", "two\r", "last"}));
    std::string many;
    for (int i = 0; i < 100000; ++i) many += std::to_string(i) + "\n";
    std::vector<std::string> lines = lines_read(many);
    ASSERT_EQ(lines.size(), 100000u);
    EXPECT_EQ(lines.back(), "99999");
}

// One very long line costs time in proportion to its length, not to its square.
TEST(LineReader, AVeryLongLineIsReadInLinearTime) {
    const std::string long_line(48u << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> lines = lines_read(long_line + "\nnext\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), long_line.size());
    EXPECT_EQ(lines[1], "next");
}

}  // namespace
}  // namespace sagrin::cli
