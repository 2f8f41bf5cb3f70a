#include "cli/frontend.hpp"
#include "config/config.hpp"

namespace sagrin::cli {

namespace {
FrontEnd constants;
}

void fix_front_end_constants() {
    constants.MAX_HISTORY = config::settings().MAX_HISTORY;
    constants.MAX_QUESTION_LENGTH = config::settings().MAX_QUESTION_LENGTH;
}

const FrontEnd& front_end() { return constants; }

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace sagrin::cli
