#pragma once
// Makes sure descriptors 0, 1 and 2 are open before the program opens any file of its own.

namespace sagrin {

// Opens /dev/null on each of standard input, output and error that is closed. Otherwise
// the next file opened (the log, a report) would take that number, and the program's
// output would land in it or the file would be read as input. Call first thing in main.
void open_standard_descriptors();

}  // namespace sagrin
