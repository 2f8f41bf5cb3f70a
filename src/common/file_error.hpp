#pragma once
// The failure of a file step, carrying the trust verdict's refusal when one was its cause.

#include "common/trust.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace sagrin {

// A file that could not be read or written. error_number() is the errno behind it, or 0
// when the trouble is not a system error (not a regular file, too large, not UTF-8).
// refused() is what the verdict refused (why None for any other trouble), worded by
// refusal_text; mend() says how the operator mends a refusal of group or ACL write, every
// ACL entry that writes in one mend ("" for any other, and for an ACL that could not be read).
struct FileError : std::runtime_error {
    explicit FileError(const std::string& message, int error_number = 0, Refused refused = {}, std::string mend = "")
        : std::runtime_error(message), error_number_(error_number), refused_(std::move(refused)), mend_(std::move(mend)) {}
    int error_number() const noexcept { return error_number_; }
    const Refused& refused() const noexcept { return refused_; }
    bool is_refusal() const noexcept { return refused_.why != Why::None; }
    // A symbolic link that was not followed.
    bool refused_link() const noexcept {
        return is_refusal() && (refused_.role == Role::Link || refused_.role == Role::LinkFolder);
    }
    const std::string& mend() const noexcept { return mend_; }

private:
    int error_number_;
    Refused refused_;
    std::string mend_;
};

}  // namespace sagrin
