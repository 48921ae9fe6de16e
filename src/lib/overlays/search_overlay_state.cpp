/*
 * Reads, sanitizes and writes the command search's record, which nests results and, inside them,
 * badges, facts and offers. Each level has a field table, and the list rules in it call the
 * sanitizer of the level below, so one call on the outer record reaches every nested level.
 * Reading fills left-out keys with empty values; the fallback texts appear only after sanitizing.
 */
#include "lib/overlays/search_overlay_state.h"

#include "lib/overlays/record_fields.h"

namespace harrowdeck::overlays {
namespace {

// The empty fallback marks a badge with nothing left after trimming, which is then dropped. Facts
// and offers instead get a placeholder text and stay.
std::optional<std::string> sanitize_badge(std::string badge) {
    std::string kept = sanitize_text(std::move(badge), 80, "");
    if (kept.empty()) return std::nullopt;
    return kept;
}

// Shared by the result's field table and the public badge sanitizer, so both apply the same count
// and length.
constexpr record_fields::List<std::string, std::optional<std::string>> kBadges{8, sanitize_badge};

}  // namespace

namespace record_fields {

// Facts and offers share the record; each list has its own sanitizer.
template <>
struct Description<SearchFact> {
    using F = SearchFact;
    static constexpr std::string_view name = "SearchFact";
    // No text limits here, because a label may have 80 characters in a fact but 160 in an offer,
    // and a value 500 or 80. Limits go into the two sanitizers below; running the generic field
    // sanitizer on this record would apply none.
    static constexpr auto fields = std::tuple{
        field("label", &F::label, Presence::Optional),
        field("value", &F::value, Presence::Optional),
    };
};

template <>
struct Description<SearchResult> {
    using S = SearchResult;
    using F = SearchFact;
    static constexpr Presence kOpt = Presence::Optional;
    static constexpr std::string_view name = "SearchResult";
    // Facts and offers have the same type and differ only in the count and the sanitizer given to
    // the list rule. Swapping the two sanitizers would still compile.
    static constexpr auto fields = std::tuple{
        field("id", &S::id, kOpt, Text{160, ""}),
        field("type", &S::type, kOpt, Text{40, "entry"}),
        field("typeLabel", &S::typeLabel, kOpt, Text{60, "Eintrag"}),
        field("name", &S::name, kOpt, Text{180, "Unbenannter Eintrag"}),
        field("subtitle", &S::subtitle, kOpt, Text{240, ""}),
        field("description", &S::description, kOpt, OptionalText{1600}),
        field("badges", &S::badges, kOpt, kBadges),
        field("facts", &S::facts, kOpt, List<F, F>{24, sanitize_search_fact}),
        field("offers", &S::offers, kOpt, List<F, F>{8, sanitize_search_offer}),
        field("url", &S::url, kOpt, Text{2048, ""}),
    };
};

template <>
struct Description<SearchOverlayState> {
    using S = SearchOverlayState;
    static constexpr Presence kOpt = Presence::Optional;
    static constexpr std::string_view name = "SearchOverlayState";
    static constexpr auto fields = std::tuple{
        field("query", &S::query, kOpt, Text{80, ""}),
        field("loading", &S::loading, kOpt),
        field("error", &S::error, kOpt, Text{240, ""}),
        field("results", &S::results, kOpt, List<SearchResult, SearchResult>{30, sanitize_search_result}),
    };
};

}  // namespace record_fields

Result<SearchOverlayState> read_search_overlay_state(const nlohmann::json& value) {
    // The base is a plain empty record, not a sanitized one. A result sent without a type is
    // therefore read with an empty type and becomes "entry" only in the sanitizer.
    return reading::catching([&] { return record_fields::read_record(value, SearchOverlayState{}); });
}

SearchFact sanitize_search_fact(SearchFact fact) {
    return SearchFact{sanitize_text(std::move(fact.label), 80, "Info"), sanitize_text(std::move(fact.value), 500, "-")};
}

SearchFact sanitize_search_offer(SearchFact offer) {
    return SearchFact{sanitize_text(std::move(offer.label), 160, "Kaufort"),
                      sanitize_text(std::move(offer.value), 80, "-")};
}

std::vector<std::string> sanitize_search_badges(std::vector<std::string> badges) {
    // A list with 2 blank badges among its first 8 yields 6, even when a ninth has text.
    return record_fields::sanitized(kBadges, std::move(badges));
}

SearchResult sanitize_search_result(SearchResult result) { return record_fields::sanitize_fields(std::move(result)); }

SearchOverlayState sanitize_search_overlay_state(SearchOverlayState record) {
    return record_fields::sanitize_fields(std::move(record));
}

std::string to_json(const SearchOverlayState& record) { return record_fields::write_record(record); }

}  // namespace harrowdeck::overlays
