// Deeply nested JSON text for the tests of depth limits.
#pragma once

#include <cstddef>
#include <string>

namespace kestrova::testing {

// `depth` times `open`, then `inner`, then `depth` times `close`.
inline std::string nestedJSON(std::size_t depth, const std::string& open, const std::string& inner,
                              const std::string& close) {
    std::string out;
    out.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) out += open;
    out += inner;
    for (std::size_t i = 0; i < depth; ++i) out += close;
    return out;
}

}  // namespace kestrova::testing
