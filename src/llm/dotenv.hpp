#pragma once
// The .env file: KEY=VALUE lines that fill in environment variables not already set.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sagrin::llm {

// The assignments of a .env text in file order. Blank lines and # comments are skipped,
// an "export " prefix is allowed, values may be single-quoted (literal) or double-quoted
// (\n \t \r \\ \" escapes); an unquoted value ends at a # preceded by white space. A line
// that does not read as an assignment is skipped.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Sets every variable of the file at `path` that the environment does not have yet; a
// later assignment of the same name in the file wins over an earlier one. A missing file
// is no error. What it sets reaches every command the program starts, so a file another account
// owns or may write, one with a second name, or one in a folder root or the running user does not
// control is not loaded; that, and one that cannot be read, is not a regular file or is too
// large, throws FileError.
void load_dotenv(const std::string& path);

// Under sudo, where no .env is read, how the account sudo runs as gets the key: "give root the
// key by keeping OPENAI_API_KEY in sudoers: Defaults:<user> env_keep += "OPENAI_API_KEY"", another
// account named (or numbered) in root's place. Nullopt without sudo.
std::optional<std::string> sudo_key_hint();

// What the operator is told of the .env in the working folder, or "" when there is nothing to
// tell: under sudo none is read, and one standing there is named with that hint; otherwise it is
// loaded, and why it was not is told.
std::string load_working_folder_dotenv();

}  // namespace sagrin::llm
