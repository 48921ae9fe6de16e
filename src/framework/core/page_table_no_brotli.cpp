// The page table's decoder where the build has no Brotli library (the Windows client core,
// which serves no page): every entry reads as undecodable, so no page is ever served.

#include "framework/core/page_table.h"

namespace harrowdeck::fw {

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t>) { return std::nullopt; }

}  // namespace harrowdeck::fw
