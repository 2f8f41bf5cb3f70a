#pragma once
// Standard input, output and error: open before anything else, and written so that a signal
// never waits on a reader.

#include <string_view>

namespace sagrin {

// Opens /dev/null on each of standard input, output and error that is closed. Otherwise
// the next file opened (the log, a report) would take that number, and the program's
// output would land in it or the file would be read as input. Call first thing in main.
void open_standard_descriptors();

// Writes all of `text` to `fd` (standard output or error), waiting for the reader as long
// as it takes, but never past a signal: one pending or arriving throws Interrupted, however
// much was written. Any other failure throws std::system_error ("cannot write to standard
// output: ...").
void write_standard(int fd, std::string_view text);

// Writes what of `text` goes to `fd` at once and drops the rest: after a signal nothing may
// wait on a reader that does not read. Never throws.
void write_at_once(int fd, std::string_view text);

// A diagnostic on standard error: waits for the reader like write_standard until a signal
// is pending, then writes only what goes at once. Never throws; a signal stays pending.
void write_diagnostic(std::string_view text);

}  // namespace sagrin
