// Walks over a value that an earlier pass checked whole, beyond those the
// typed decoding uses (json_strict.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::json_detail {

// ForEachCheckedMember, with the number of elements of each member whose value
// is an array (0 for any other), counted in the same pass over the text.
Status ForEachCheckedMemberCounted(
    std::string_view raw, const std::function<Status(std::string& name, std::string_view value, size_t elements)>& fn);

}  // namespace nolt::json_detail
