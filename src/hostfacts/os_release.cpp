#include "hostfacts/hostfacts.hpp"

#include "common/files.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <map>

namespace sagrin::hostfacts {

namespace {

bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A value as the os-release format allows it: bare, or in matching single or double
// quotes, with backslash escapes of \ $ " ' and `.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && std::string_view("\\$\"'`").find(value[i + 1]) != std::string_view::npos)
            ++i;
        out += value[i];
    }
    return out;
}

std::map<std::string, std::string> os_release_values(std::string_view text) {
    std::map<std::string, std::string> values;
    for (std::string_view line : file_lines(text)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t eq = line.find('=');
        if (eq == 0 || eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        bool valid_key = true;
        for (char c : key) valid_key = valid_key && is_key_char(c);
        if (valid_key) values[std::string(key)] = unquote(line.substr(eq + 1));
    }
    return values;
}

}  // namespace

std::string distro_from_os_release(std::string_view text) {
    auto values = os_release_values(text);
    auto name = values.find("NAME");
    auto version = values.find("VERSION_ID");
    return strip_white_space((name != values.end() ? name->second : "Linux") + " " +
                             (version != values.end() ? version->second : ""));
}

std::optional<std::string> read_distro(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::string text;
        try {
            text = read_text_file(path);
        } catch (const FileError&) {
            // Missing, unreadable, not a regular file, too large or not UTF-8: the
            // distribution is only shown, never relied on, so a bad file must not stop the program.
            continue;
        }
        return distro_from_os_release(text);
    }
    return std::nullopt;
}

}  // namespace sagrin::hostfacts
