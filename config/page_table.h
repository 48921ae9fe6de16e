#pragma once
// The page table compiled from pages/ (generated at build time).

#include "framework/core/page_table.h"

namespace harrowdeck::pages {
fw::EmbeddedPageTable compiled_page_table();
}
