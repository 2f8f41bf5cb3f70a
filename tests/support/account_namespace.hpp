#pragma once
// Accounts of a test's own, seen only by the programs it starts: copies of /etc/passwd and
// /etc/group with them added, bind-mounted over the originals in a private mount namespace.

#include "support/child_check.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace account_namespace {

struct User {
    std::string name;
    uid_t uid;
    gid_t gid;
};

struct Group {
    std::string name;
    gid_t gid;
    std::vector<std::string> members;
};

class AccountFiles {
public:
    AccountFiles(const std::vector<User>& users, const std::vector<Group>& groups) {
        std::string passwd = sagrin::testing::read_file("/etc/passwd");
        for (const User& user : users)
            passwd += user.name + ":x:" + std::to_string(user.uid) + ":" + std::to_string(user.gid) +
                      "::/nonexistent:/usr/sbin/nologin\n";
        std::string group = sagrin::testing::read_file("/etc/group");
        for (const Group& entry : groups) {
            std::string members;
            for (const std::string& member : entry.members) members += (members.empty() ? "" : ",") + member;
            group += entry.name + ":x:" + std::to_string(entry.gid) + ":" + members + "\n";
        }
        passwd_ = folder_.write("passwd", passwd).string();
        group_ = folder_.write("group", group).string();
    }

    // Moves the calling process into a mount namespace of its own where the copies stand at
    // /etc/passwd and /etc/group. System calls only, so it can run between fork and exec
    // (ProgramOptions::before_exec); false, with errno set, when that is refused.
    bool enter() const {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(passwd_.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(group_.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
    }

    // Why enter() cannot work here, tried in a forked child; empty when it can.
    std::string unavailable() const {
        if (::geteuid() != 0) return "needs root to mount account files of its own";
        const std::string refused = child_check::run([] { return std::string(); }, [this] {
            return enter() ? std::string() : "cannot mount account files of its own: " + std::string(std::strerror(errno));
        });
        return refused;
    }

private:
    sagrin::testing::TempDir folder_;
    std::string passwd_;
    std::string group_;
};

}  // namespace account_namespace
