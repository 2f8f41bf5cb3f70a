#pragma once
// The operational log: one logger "sagrin" writing to logs/sagrin.log (rotated at
// 1,000,000 bytes, three backups). Templates are filled only when a line is written.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sagrin::opsledger {

// One template argument: %s takes any of them (a list in list form, a mapping in mapping
// form, null as the text None), %d an integer, %.2f / %.5f a decimal, %r a text in quoted
// form. A failure is passed as its message text.
struct LogArg {
    using Mapping = std::vector<std::pair<std::string, std::string>>;
    std::variant<std::nullptr_t, std::string, long long, double, std::vector<std::string>, Mapping> value;

    LogArg(std::nullptr_t) : value(nullptr) {}
    LogArg(const char* text) : value(std::string(text)) {}
    LogArg(std::string text) : value(std::move(text)) {}
    LogArg(std::string_view text) : value(std::string(text)) {}
    LogArg(int number) : value(static_cast<long long>(number)) {}
    LogArg(long number) : value(static_cast<long long>(number)) {}
    LogArg(long long number) : value(number) {}
    LogArg(unsigned long number) : value(static_cast<long long>(number)) {}
    LogArg(double number) : value(number) {}
    LogArg(std::vector<std::string> list) : value(std::move(list)) {}
    LogArg(Mapping mapping) : value(std::move(mapping)) {}
};

enum class Level { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Creates logs/ and opens logs/sagrin.log under the working directory, at the level named
// by the LOG_LEVEL setting. Throws std::runtime_error when the folder or file cannot be
// made or the level name is not valid. A second call does nothing.
void setup();

// The threshold a level name sets: DEBUG, INFO, WARNING, ERROR, CRITICAL, WARN (WARNING),
// FATAL (CRITICAL) or NOTSET (the default threshold, WARNING). Throws std::runtime_error
// for any other text, lower-case names and the empty text included.
Level level_named(std::string_view name);

// The template filled with its arguments as a written line holds it; a template without
// arguments comes back unchanged. Throws std::runtime_error when placeholders and
// arguments do not match.
std::string fill_template(std::string_view tmpl, const std::vector<LogArg>& args);

// For tests only: set-up under `folder` (its logs/ subfolder) at the level `level_name`, and a
// way back to the state before any set-up.
void setup_in_for_testing(const std::string& folder, std::string_view level_name);
void reset_for_testing();

void debug(std::string_view tmpl, std::vector<LogArg> args = {});
void info(std::string_view tmpl, std::vector<LogArg> args = {});
void warning(std::string_view tmpl, std::vector<LogArg> args = {});
void error(std::string_view tmpl, std::vector<LogArg> args = {});

}  // namespace sagrin::opsledger
