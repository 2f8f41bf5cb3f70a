#pragma once
// Reading and building JSON objects: a member or null, and large objects built and looked up
// through a hash index, since ordered_json finds a key by scanning every member.

#include "common/json_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace sagrin {

// The member's value, or null when `object` has no such key (or is no object at all).
inline json member_or_null(const json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? json(nullptr) : *found;
}

// Builds an object whose keys may repeat: a repeated key takes the new value in the position
// of its first appearance (the last one wins), as assigning to ordered_json does.
class ObjectBuilder {
public:
    void set(std::string_view key, json value) {
        auto& members = object_.get_ref<json::object_t&>();
        auto [slot, added] = index_.try_emplace(std::string(key), members.size());
        if (added) static_cast<json::object_t::Container&>(members).emplace_back(slot->first, std::move(value));
        else (members.begin() + static_cast<std::ptrdiff_t>(slot->second))->second = std::move(value);
    }
    bool empty() const { return index_.empty(); }
    // The object; the builder is spent.
    json take() { return std::move(object_); }

private:
    json object_ = json::object();
    std::unordered_map<std::string, std::size_t> index_;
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
    std::unordered_map<std::string_view, const json*> members_;
};

}  // namespace sagrin
