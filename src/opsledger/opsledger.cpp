/*
 * Keeps one process-wide ledger and turns each debug, info, warning or error call into one
 * timestamped line written through it. The ledger holds the open LogFile, the minimum level to
 * write, and whether a dropped line has already been reported. Nothing is written until setup or
 * setup_in_for_testing has opened the file. Before that, and for levels below the threshold, calls
 * return without formatting. Failures never reach the caller: the first is reported through
 * write_diagnostic and later ones are silent.
 */
#include "opsledger/opsledger.hpp"

#include "common/standard_descriptors.hpp"
#include "common/text_forms.hpp"
#include "config/config.hpp"
#include "opsledger/log_file.hpp"

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace sagrin::opsledger {

namespace {

// The threshold starts at WARNING, the same value that reset_for_testing restores.
struct Ledger {
    std::unique_ptr<LogFile> file;
    Level threshold = Level::WARNING;
    bool drop_reported = false;
};

// A function-local static, so the ledger is built on first use and shared by every call in the
// process.
Ledger& ledger() {
    static Ledger the_ledger;
    return the_ledger;
}

const char* level_text(Level level) {
    switch (level) {
        case Level::DEBUG: return "DEBUG";
        case Level::INFO: return "INFO";
        case Level::WARNING: return "WARNING";
        case Level::ERROR: return "ERROR";
        case Level::CRITICAL: return "CRITICAL";
    }
    // Reached only for a value that is none of the listed enumerators.
    return "NOTSET";
}

// Local time as 2024-05-01 13:45:09,123; milliseconds are cut, not rounded.
std::string time_stamp() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    localtime_r(&now.tv_sec, &local);
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns the number of characters it wrote, so the milliseconds are appended right
    // after the seconds.
    std::snprintf(buffer + n, sizeof buffer - n, ",%03ld", now.tv_nsec / 1000000);
    return buffer;
}

// A line that cannot be made or written is reported and dropped: logging never fails
// the operation that logs. Once a run: on a full disk every line would say the same.
void report_dropped_line(const char* what, std::string_view tmpl) {
    // The flag is set before the diagnostic is written, so a diagnostic that fails is still not
    // repeated.
    bool& reported = ledger().drop_reported;
    if (reported) return;
    reported = true;
    write_diagnostic(std::string("sagrin: log line dropped (") + what + "); template: " + quoted_form(tmpl) +
                     "; later dropped lines are not shown\n");
}

void write(Level level, std::string_view tmpl, const std::vector<LogArg>& args) {
    Ledger& state = ledger();
    // This is checked before any formatting, so a filtered or pre-setup call does no template work
    // and cannot throw.
    if (!state.file || level < state.threshold) return;
    try {
        std::string line = time_stamp();
        line += ' ';
        line += level_text(level);
        line += " sagrin: ";
        // Texts from outside (model errors, command failures, file names) reach the message;
        // escaping its controls keeps one call to one line and out of the terminal's reach.
        line += control_escaped(fill_template(tmpl, args));
        line += '\n';
        state.file->write_line(line);
    } catch (const std::exception& e) {
        report_dropped_line(e.what(), tmpl);
    }
}

void set_up(const std::string& folder, std::string_view level_name) {
    Ledger& state = ledger();
    // A second call is ignored, even with a different folder or level.
    if (state.file) return;
    // The LogFile is opened before the level is parsed. An unknown level therefore throws and
    // leaves the ledger without a file, even though the folder and log file may already have been
    // created.
    auto file = std::make_unique<LogFile>(folder);
    state.threshold = level_named(level_name);
    state.file = std::move(file);
}

}  // namespace

// Matching is exact and case-sensitive: WARN and NOTSET map to WARNING, FATAL maps to CRITICAL,
// and a name such as "info" throws.
Level level_named(std::string_view name) {
    if (name == "DEBUG") return Level::DEBUG;
    if (name == "INFO") return Level::INFO;
    if (name == "WARNING" || name == "WARN" || name == "NOTSET") return Level::WARNING;
    if (name == "ERROR") return Level::ERROR;
    if (name == "CRITICAL" || name == "FATAL") return Level::CRITICAL;
    throw std::runtime_error("unknown log level " + quoted_form(name) +
                             " in SAGRIN_LOG_LEVEL (use DEBUG, INFO, WARNING, ERROR or CRITICAL)");
}

// The "logs" folder is relative, so it is resolved against the process's current directory.
void setup() { set_up("logs", config::settings().LOG_LEVEL); }

void setup_in_for_testing(const std::string& folder, std::string_view level_name) {
    set_up(folder + "/logs", level_name);
}

void reset_for_testing() {
    // Closing the file and restoring every field lets a later setup open a fresh LogFile and
    // report a dropped line again.
    ledger().file.reset();
    ledger().threshold = Level::WARNING;
    ledger().drop_reported = false;
}

void debug(std::string_view tmpl, std::vector<LogArg> args) { write(Level::DEBUG, tmpl, args); }
void info(std::string_view tmpl, std::vector<LogArg> args) { write(Level::INFO, tmpl, args); }
void warning(std::string_view tmpl, std::vector<LogArg> args) { write(Level::WARNING, tmpl, args); }
void error(std::string_view tmpl, std::vector<LogArg> args) { write(Level::ERROR, tmpl, args); }

}  // namespace sagrin::opsledger
