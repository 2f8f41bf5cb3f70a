#pragma once
// The ways this system cuts a text into lines; they differ only at the ends of the text and
// in which characters end a line, and each caller depends on its own reading there.

#include <string>
#include <string_view>
#include <vector>

namespace sagrin {

// Pieces between line feeds: n line feeds give n + 1 pieces, "" gives one empty piece.
std::vector<std::string> split_at_line_feeds(std::string_view text);
std::vector<std::string_view> line_feed_pieces(std::string_view text);  // the same, pointing into `text`

// What ends a line of a file.
enum class LineEnds {
    line_feed,    // LF alone; a CR stays part of its line
    newline,      // LF, CR or CR LF, as a text file read with universal newlines
    any_break,    // every Unicode line break: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS and PS
};

// The lines as a file reader yields them: a final line end ends the last line rather than
// starting an empty one, and "" has none. The pieces point into `text`, which must be UTF-8
// for LineEnds::any_break.
std::vector<std::string_view> file_lines(std::string_view text, LineEnds ends = LineEnds::line_feed);

// A command's output with surrounding white space removed, split at line feeds; none when
// it is blank. Lines inside keep their own white space.
std::vector<std::string> output_lines(std::string_view out);
std::vector<std::string_view> output_line_views(std::string_view out);  // the same, pointing into `out`

}  // namespace sagrin
