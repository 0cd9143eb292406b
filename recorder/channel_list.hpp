#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace recorder {

// The channels of a list such as "0,3", "0-7" or "1,4-6", each from 0 to
// last, in increasing order and each once; nothing for a list that is not one.
std::optional<std::vector<int>> ParseChannelList(std::string_view text, int last);

}  // namespace recorder
