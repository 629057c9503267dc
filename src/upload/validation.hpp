// The rules every storage group is held to before any request is made, and the blank test the
// settings save uses to decide which groups to keep.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/storage_config.hpp"

namespace upload {

// The text without leading and trailing white space (Unicode White_Space).
std::string_view trimmed(std::string_view text);

// The first broken rule of a group as the sentence shown to the user, or none when the account or
// region, the bucket and the access key ID are all well formed.
std::optional<std::string> problem(const settings::StorageConfig& group);

// True when the user has typed or chosen nothing in the group; the provider does not count.
bool is_blank(const settings::StorageConfig& group);

// True when account, bucket and access key ID are all present: the least an upload needs.
bool is_complete(const settings::StorageConfig& group);

}  // namespace upload
