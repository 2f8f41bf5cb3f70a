#include "cli/prompt.hpp"
#include "common/files.hpp"
#include "support/growth.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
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
    // One file per length, written once: a file hands over full reads without the cost of a
    // pipe, so what the runs compare is the reader's own work.
    sagrin::testing::TempDir dir;
    std::map<std::size_t, FileDescriptor> files;
    sagrin::testing::expect_near_linear(
        [&](std::size_t length) {
            auto [file, added] = files.try_emplace(length);
            if (added) {
                const auto path = dir.write(std::to_string(length), std::string(length, 'x') + "\nnext\n");
                file->second = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            }
            ::lseek(file->second.get(), 0, SEEK_SET);
            LineReader reader(file->second.get());
            std::optional<std::string> line = reader.read_line();
            ASSERT_TRUE(line);
            EXPECT_EQ(line->size(), length);
            EXPECT_EQ(reader.read_line(), "next");
            EXPECT_EQ(reader.read_line(), std::nullopt);
        },
        16u << 20, "a line of n bytes");
}

}  // namespace
}  // namespace sagrin::cli
