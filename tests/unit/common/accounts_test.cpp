// Which groups count as an account's own: only its user-private group, shown by the databases.

#include "common/accounts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sagrin {
namespace {

// alice's gid equals her uid 1001, which makes it her candidate user-private group; TEAM is a gid
// other than hers.
constexpr gid_t ALICES = 1001;
constexpr gid_t TEAM = 2000;

// What the databases say of alice (uid 1001) and the group asked about.
GroupFacts alice_in(std::vector<GroupFacts::Entry> entries, std::vector<uid_t> others_primary = {},
                    gid_t primary = ALICES) {
    // Builds facts in which every listing succeeded, alice is known with the given primary group,
    // and, by default, no other account has that group as its primary.
    GroupFacts facts;
    // The a_listing_failed case clears this flag, and then no group may count as private.
    facts.complete = true;
    facts.account_name = "alice";
    facts.account_group = primary;
    facts.others_with_it_primary = std::move(others_primary);
    facts.entries = std::move(entries);
    return facts;
}

// One case: the gid asked about, the facts shown, and whether the group must count as alice's own.
struct PrivateGroupCase {
    const char* what;
    gid_t gid;
    GroupFacts facts;
    bool private_group;
};

TEST(PrivateGroup, OnlyTheAccountsOwnGroupShownByEveryFact) {
    // The account name and group are cleared to show alice missing from the account listing while
    // the group entry still exists.
    GroupFacts unlisted = alice_in({{"alice", {}}});
    unlisted.account_name.reset();
    unlisted.account_group.reset();
    GroupFacts failed = alice_in({{"alice", {}}});
    failed.complete = false;
    for (const PrivateGroupCase& c : std::vector<PrivateGroupCase>{
             {"user_private_group", ALICES, alice_in({{"alice", {}}}), true},
             {"private_group_listing_its_account", ALICES, alice_in({{"alice", {"alice"}}}), true},
             {"private_group_listing_another", ALICES, alice_in({{"alice", {"alice", "bob"}}}), false},
             {"primary_of_another_too", ALICES, alice_in({{"alice", {}}}, {1002}), false},
             {"shared_primary_listing_no_one", TEAM, alice_in({{"domain users", {}}}, {}, TEAM), false},
             {"second_entry_for_the_gid", ALICES, alice_in({{"alice", {}}, {"alice2", {"bob"}}}), false},
             {"second_entry_listing_no_one", ALICES, alice_in({{"alice", {}}, {"alice2", {}}}), false},
             {"only_member_under_another_name", TEAM, alice_in({{"users", {"alice"}}}, {}, TEAM), false},
             {"listed_alone_in_a_group_not_primary", TEAM, alice_in({{"alice", {"alice"}}}), false},
             {"not_its_primary_group", TEAM, alice_in({{"alice", {}}}), false},
             {"no_entry_for_the_gid", ALICES, alice_in({}), false},
             {"account_not_in_the_listing", ALICES, unlisted, false},
             {"a_listing_failed", ALICES, failed, false},
         }) {
        // Only the first two cases hold: the gid is alice's primary group, has exactly one entry,
        // and that entry has her name and lists no one or only her. The other cases show the
        // result is false if another account shares the group as primary, if any listing failed,
        // or if the account is absent from the listing.
        EXPECT_EQ(detail::is_private_group(c.gid, c.facts), c.private_group) << c.what;
    }
}

}  // namespace
}  // namespace sagrin
