#pragma once
// The command-search overlay's state record (window `search-overlay`): reading,
// sanitizing and JSON text. The page sizes its own window. Pure functions, safe on any
// thread.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/result.h"

namespace harrowdeck::overlays {

struct SearchFact {
    std::string label;
    std::string value;

    bool operator==(const SearchFact&) const = default;
};

struct SearchResult {
    std::string id;
    std::string type;
    std::string typeLabel;
    std::string name;
    std::string subtitle;
    std::optional<std::string> description;
    std::vector<std::string> badges;
    std::vector<SearchFact> facts;
    std::vector<SearchFact> offers;
    std::string url;

    bool operator==(const SearchResult&) const = default;
};

// Default-constructed, this is the record stored at start: empty query and error, not
// loading, no results.
struct SearchOverlayState {
    std::string query;
    bool loading = false;
    std::string error;
    std::vector<SearchResult> results;

    bool operator==(const SearchOverlayState&) const = default;
};

// Reads a payload tree (see json_reading.h): objects or arrays at every level, every
// key may be left out (empty text, false, empty list, absent description); every
// element of every list is read, also those sanitizing ignores.
Result<SearchOverlayState> read_search_overlay_state(const nlohmann::json& value);

SearchFact sanitize_search_fact(SearchFact fact);
SearchFact sanitize_search_offer(SearchFact offer);
// Of the first 8 badges, the non-empty ones after trimming and cutting to 80.
std::vector<std::string> sanitize_search_badges(std::vector<std::string> badges);
SearchResult sanitize_search_result(SearchResult result);

// Field limits and fallbacks; the first 30 results are kept.
SearchOverlayState sanitize_search_overlay_state(SearchOverlayState record);

// Compact JSON object with every key in declaration order; an absent description as null.
std::string to_json(const SearchOverlayState& record);

}  // namespace harrowdeck::overlays
