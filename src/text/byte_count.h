// Byte counts as people read them: "512 MB", "1.2 GB", "Zero KB".
#pragma once

#include <cstdint>
#include <string>

namespace kestrova::text {

// Memory style: multiples of 1024. No fraction digits for bytes and KB, one for MB,
// two for GB and larger, trailing fraction zeros dropped.
std::string memoryByteCount(std::uint64_t bytes);

// File style: the same units and fraction digits in multiples of 1000 ("1.6 GB" for
// 1,600,000,000 bytes). A negative count reads as its size with a minus sign.
std::string fileByteCount(std::int64_t bytes);

}  // namespace kestrova::text
