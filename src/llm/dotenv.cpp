/*
 * Reads KEY=VALUE lines from a .env text and adds the variables the environment lacks.
 * parse_dotenv splits the text into lines and hands each to parse_line, which strips an export
 * prefix, checks the name and reads the value through the single-quoted, double-quoted or unquoted
 * helper. A line that fails any step is dropped. load_dotenv then collapses repeated names so the
 * last value wins and builds a new environ array holding the old entries plus the new ones.
 * load_working_folder_dotenv is the entry point for the working folder: under sudo it never loads
 * the file, and otherwise it turns load failures into text for the operator.
 */
#include "llm/dotenv.hpp"

#include "common/accounts.hpp"
#include "common/files.hpp"
#include "common/sudo_identity.hpp"
#include "common/key_index.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace sagrin::llm {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first character must be a letter or underscore, and digits are allowed after it, so "A1"
// passes and "1A" fails.
bool is_variable_name(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// After a closing quote only white space or a comment may follow.
bool only_comment_follows(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    return i == rest.size() || rest[i] == '#';
}

std::optional<std::string> single_quoted(std::string_view text) {
    // The search starts at 1 to skip the opening quote, and nothing inside is escaped. "'a b' # c"
    // gives "a b", while "'a' b" gives nullopt, so the line is dropped.
    auto close = text.find('\'', 1);
    if (close == std::string_view::npos || !only_comment_follows(text.substr(close + 1))) return std::nullopt;
    return std::string(text.substr(1, close - 1));
}

std::optional<std::string> double_quoted(std::string_view text) {
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            if (!only_comment_follows(text.substr(i + 1))) return std::nullopt;
            return value;
        }
        // An unknown escape keeps its backslash, so \x stays as two characters. A backslash as the
        // last character is copied as is, and the missing closing quote then yields nullopt.
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            switch (next) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case '\\': value += '\\'; break;
                case '"': value += '"'; break;
                default: value += '\\'; value += next;
            }
            continue;
        }
        value += c;
    }
    return std::nullopt;  // no closing quote
}

std::string unquoted(std::string_view text) {
    std::size_t end = text.size();
    // Starting at 1 keeps a leading # as part of the value, and a # after a non-blank character is
    // kept too. "a#b # note" gives "a#b".
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '#' && is_blank(text[i - 1])) {
            end = i;
            break;
        }
    }
    while (end > 0 && is_blank(text[end - 1])) --end;
    return std::string(text.substr(0, end));
}

std::optional<std::pair<std::string, std::string>> parse_line(std::string_view raw) {
    std::string line = strip_white_space(raw);
    std::string_view rest = line;
    if (rest.empty() || rest.front() == '#') return std::nullopt;
    // The size test requires something after "export ", so "export =1" strips the prefix, leaves
    // an empty name and drops the line. "exportX=1" keeps its whole name.
    if (rest.size() > 7 && rest.substr(0, 6) == "export" && is_blank(rest[6])) {
        rest.remove_prefix(6);
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    }
    auto equals = rest.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view name = rest.substr(0, equals);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    if (!is_variable_name(name)) return std::nullopt;

    std::string_view text = rest.substr(equals + 1);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    std::optional<std::string> value;
    if (!text.empty() && text.front() == '\'') value = single_quoted(text);
    else if (!text.empty() && text.front() == '"') value = double_quoted(text);
    else value = unquoted(text);
    if (!value) return std::nullopt;
    return std::make_pair(std::string(name), std::move(*value));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
    // A leading three-byte marker is dropped before the text is split into lines.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::pair<std::string, std::string>> assignments;
    for (std::string_view line : file_lines(text)) {
        if (auto assignment = parse_line(line)) assignments.push_back(std::move(*assignment));
    }
    return assignments;
}

void load_dotenv(const std::string& path) {
    std::optional<std::string> text = read_trusted_file_if_present(path, Trust::Steering);
    if (!text) return;
    // Only names in the current environment are recorded, and entries without = are skipped.
    // environment_size still counts every entry, so all of them are copied over later.
    KeyViewIndex<bool> already_set;
    std::size_t environment_size = 0;
    for (char** entry = environ; entry && *entry; ++entry, ++environment_size) {
        std::string_view assignment(*entry);
        auto equals = assignment.find('=');
        if (equals != std::string_view::npos) already_set.emplace(assignment.substr(0, equals), true);
    }
    // The variables to add, each once, in the place of its first line, with its last value.
    std::vector<std::pair<std::string, std::string>> added;
    KeyIndex<std::size_t> added_at;
    for (auto& [name, value] : parse_dotenv(*text)) {
        // A name already in the environment is never replaced, whatever the file says.
        if (already_set.contains(name)) continue;
        // Example: A=1, B=2, A=3 gives [(A,3), (B,2)], with A keeping its first place and its last
        // value.
        auto [at, fresh] = added_at.try_emplace(name, added.size());
        if (fresh) added.emplace_back(std::move(name), std::move(value));
        else added[at->second].second = std::move(value);
    }
    if (added.empty()) return;

    // One new environment instead of a setenv per variable, which scans the whole environment
    // each time. The environment points into it until the process ends, so it is never freed.
    struct Environment {
        std::unique_ptr<char[]> entries;  // "NAME=value" texts, each ended by a NUL
        std::vector<char*> pointers;
    };
    // Each load adds one Environment and none is destroyed. Moving an Environment when the vector
    // grows transfers its buffers without copying them, so the pointers environ holds stay valid.
    static auto* const kept = new std::vector<Environment>();
    std::size_t entry_bytes = 0;
    // Two extra bytes per variable cover the = and the NUL, so A with the value 1 takes 4 bytes:
    // "A=1\0".
    for (const auto& [name, value] : added) entry_bytes += name.size() + value.size() + 2;
    Environment& environment = kept->emplace_back();
    environment.entries = std::make_unique<char[]>(entry_bytes);
    // The array has room for the old entries, the new ones and the closing null pointer.
    environment.pointers.reserve(environment_size + added.size() + 1);
    environment.pointers.assign(environ, environ + environment_size);
    char* next = environment.entries.get();
    for (const auto& [name, value] : added) {
        environment.pointers.push_back(next);
        next = std::copy(name.begin(), name.end(), next);
        *next++ = '=';
        next = std::copy(value.begin(), value.end(), next);
        *next++ = '\0';
    }
    environment.pointers.push_back(nullptr);
    // The previous array is left in place and not freed.
    environ = environment.pointers.data();
}

namespace {

// sudoers names an account without a name by its number.
std::string sudoers_name(uid_t user) {
    // A failed or empty lookup falls back to the number, as in "#1000".
    try {
        if (const std::optional<UserEntry> entry = find_user(user)) return entry->name;
    } catch (const std::exception&) {
        // The number serves as well.
    }
    return "#" + std::to_string(user);
}

}  // namespace

std::optional<std::string> sudo_key_hint() {
    const std::optional<uid_t> caller = sudo_caller();
    if (!caller) return std::nullopt;
    const uid_t running = ::geteuid();
    // An effective user of 0 is always named root, without a lookup.
    return "give " + (running == 0 ? std::string("root") : sudoers_name(running)) +
           " the key by keeping OPENAI_API_KEY in sudoers: Defaults:" + sudoers_name(*caller) +
           " env_keep += \"OPENAI_API_KEY\"";
}

std::string load_working_folder_dotenv() {
    // Only lstat checks for the file, so a link named .env also draws the notice. When nothing
    // stands there, the result is "".
    if (sudo_caller()) {
        // The folder the caller stands in chooses nothing of the account sudo runs as.
        struct stat entry {};
        return ::lstat(".env", &entry) == 0 ? "not read under sudo; " + sudo_key_hint().value_or("") : "";
    }
    try {
        // Failures come back as text instead of propagating. A FileError with a non-empty mend has
        // that advice appended after "; ".
        load_dotenv(".env");
    } catch (const std::exception& e) {
        // A refusal of group or ACL write says how to mend it.
        const auto* refusal = dynamic_cast<const FileError*>(&e);
        return refusal && !refusal->mend().empty() ? std::string(e.what()) + "; " + refusal->mend() : e.what();
    }
    return "";
}

}  // namespace sagrin::llm
