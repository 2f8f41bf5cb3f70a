#pragma once
// Reading and building JSON objects: a member or null, and large objects built and looked up
// through the key index, since ordered_json finds a key by scanning every member.

#include "common/json_text.hpp"
#include "common/key_index.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace sagrin {

// The member's value, or null when `object` has no such key (or is no object at all).
inline json member_or_null(const json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? json(nullptr) : *found;
}

// Builds an object whose keys may repeat: a repeated key takes the new value in the position
// of its first appearance (the last one wins), as assigning to ordered_json does. Each set
// takes constant time on average, so building stays linear in the number of members.
class ObjectBuilder {
public:
    void set(std::string key, json value) {
        if (Member* member = find(key)) {
            member->second = std::move(value);
            return;
        }
        if (index_.empty() && members().size() >= INDEX_FROM) {
            for (std::size_t i = 0; i < members().size(); ++i) index_.emplace(members()[i].first, i);
        }
        if (!index_.empty()) index_.emplace(key, members().size());
        members().emplace_back(std::move(key), std::move(value));
    }
    bool empty() const { return object_.empty(); }
    // The object; the builder is spent.
    json take() { return std::move(object_); }

private:
    using Members = json::object_t::Container;
    using Member = Members::value_type;

    // Below this many members a plain search is cheaper than hashing.
    static constexpr std::size_t INDEX_FROM = 16;

    Members& members() { return object_.get_ref<json::object_t&>(); }

    Member* find(const std::string& key) {
        if (!index_.empty()) {
            auto found = index_.find(key);
            return found == index_.end() ? nullptr : &members()[found->second];
        }
        for (Member& member : members())
            if (member.first == key) return &member;
        return nullptr;
    }

    json object_ = json::object();
    KeyIndex<std::size_t> index_;
};

// Member lookup by key for an object that stays unchanged while the index is in use.
class ObjectIndex {
public:
    explicit ObjectIndex(const json& object) {
        members_.reserve(object.size());
        for (auto it = object.begin(); it != object.end(); ++it)
            members_.insert_or_assign(std::string_view(it.key()), &it.value());
    }
    // The member's value, nullptr when the object has no such key.
    const json* find(std::string_view key) const {
        auto found = members_.find(key);
        return found == members_.end() ? nullptr : found->second;
    }

private:
    KeyViewIndex<const json*> members_;
};

}  // namespace sagrin
