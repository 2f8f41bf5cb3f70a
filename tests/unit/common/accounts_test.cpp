// Which groups count as an account's alone: what such a group may write, the account may.

#include "common/accounts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sagrin {
namespace {

constexpr uid_t ALICE = 1001;
constexpr gid_t ALICES = 1001;
constexpr gid_t TEAM = 2000;

struct GroupOfOneCase {
    const char* what;
    gid_t gid;
    std::vector<std::string> listed;  // the group entry's member names
    std::vector<uid_t> primary;       // the accounts whose primary group it is
    bool alone;
};

TEST(GroupOfOne, CountsListedMembersAndPrimaryAccounts) {
    const std::optional<UserEntry> alice = UserEntry{"alice", "/home/alice", ALICES};
    for (const GroupOfOneCase& c : std::vector<GroupOfOneCase>{
             {"user_private_group", ALICES, {}, {ALICE}, true},
             {"private_group_listing_its_account", ALICES, {"alice"}, {ALICE}, true},
             {"private_group_listing_another", ALICES, {"alice", "bob"}, {ALICE}, false},
             {"primary_of_another_too", ALICES, {}, {ALICE, 1002}, false},
             {"listed_alone_in_a_group", TEAM, {"alice"}, {}, true},
             {"team_with_a_listed_member", TEAM, {"alice", "bob"}, {}, false},
             {"team_through_a_primary_account", TEAM, {"alice"}, {1002}, false},
             {"group_without_the_account", TEAM, {}, {}, false},
             {"group_of_another", TEAM, {"bob"}, {}, false},
         }) {
        EXPECT_EQ(detail::is_group_of_one(c.gid, ALICE, alice, c.listed, c.primary), c.alone) << c.what;
    }
    EXPECT_FALSE(detail::is_group_of_one(ALICES, ALICE, std::nullopt, {}, {ALICE})) << "an account the database lacks";
}

}  // namespace
}  // namespace sagrin
