#pragma once

#include <optional>
#include <string_view>

#include "platform/json/Json.h"

namespace ravix::json {

// Parses one JSON document with nlohmann's own value types, refusing a document nested deeper than
// `maxDepth` arrays and objects (reading stops at the first one too deep). Parsing and destroying a value
// never recurse, but copying, comparing and writing one recurse once per level: a peer's `[[[[…` a few
// hundred thousand deep would overflow the stack there. Nothing for text that is not one JSON document
// (numbers too large for a double included) or that nests too deep.
std::optional<Json> parseWithNestingLimit(std::string_view text, int maxDepth);

} // namespace ravix::json
