#include "lib/overlays/search_overlay_state.h"

#include <algorithm>

#include "lib/overlays/record_reading.h"
#include "lib/overlays/text.h"
#include "shared/json_writer.h"

namespace harrowdeck::overlays {
namespace {

using reading::Field;
using reading::Json;
using reading::Presence;

constexpr Presence kOpt = Presence::Optional;
constexpr std::size_t kMaxResults = 30;
constexpr std::size_t kMaxBadges = 8;
constexpr std::size_t kMaxFacts = 24;
constexpr std::size_t kMaxOffers = 8;

constexpr std::array<Field<SearchFact>, 2> kFactFields{{
    {"label", kOpt, [](const Json& v, SearchFact& f) { f.label = reading::read_string(v); }},
    {"value", kOpt, [](const Json& v, SearchFact& f) { f.value = reading::read_string(v); }},
}};

SearchFact read_fact(const Json& value) {
    return reading::read_record(value, kFactFields, {"struct SearchFact", ""}, SearchFact{});
}

using SR = SearchResult;
constexpr std::array<Field<SR>, 10> kResultFields{{
    {"id", kOpt, [](const Json& v, SR& r) { r.id = reading::read_string(v); }},
    {"type", kOpt, [](const Json& v, SR& r) { r.type = reading::read_string(v); }},
    {"typeLabel", kOpt, [](const Json& v, SR& r) { r.typeLabel = reading::read_string(v); }},
    {"name", kOpt, [](const Json& v, SR& r) { r.name = reading::read_string(v); }},
    {"subtitle", kOpt, [](const Json& v, SR& r) { r.subtitle = reading::read_string(v); }},
    {"description", kOpt,
     [](const Json& v, SR& r) { r.description = reading::read_nullable(v, reading::read_string); }},
    {"badges", kOpt, [](const Json& v, SR& r) { r.badges = reading::read_list(v, reading::read_string); }},
    {"facts", kOpt, [](const Json& v, SR& r) { r.facts = reading::read_list(v, read_fact); }},
    {"offers", kOpt, [](const Json& v, SR& r) { r.offers = reading::read_list(v, read_fact); }},
    {"url", kOpt, [](const Json& v, SR& r) { r.url = reading::read_string(v); }},
}};

SearchResult read_result(const Json& value) {
    return reading::read_record(value, kResultFields, {"struct SearchResult", ""}, SearchResult{});
}

using S = SearchOverlayState;
constexpr std::array<Field<S>, 4> kFields{{
    {"query", kOpt, [](const Json& v, S& s) { s.query = reading::read_string(v); }},
    {"loading", kOpt, [](const Json& v, S& s) { s.loading = reading::read_bool(v); }},
    {"error", kOpt, [](const Json& v, S& s) { s.error = reading::read_string(v); }},
    {"results", kOpt, [](const Json& v, S& s) { s.results = reading::read_list(v, read_result); }},
}};

void write_facts(shared::JsonWriter& w, const std::vector<SearchFact>& facts) {
    w.begin_array();
    for (const SearchFact& fact : facts) {
        w.begin_object();
        w.key("label");
        w.string(fact.label);
        w.key("value");
        w.string(fact.value);
        w.end_object();
    }
    w.end_array();
}

void write_result(shared::JsonWriter& w, const SearchResult& result) {
    w.begin_object();
    w.key("id");
    w.string(result.id);
    w.key("type");
    w.string(result.type);
    w.key("typeLabel");
    w.string(result.typeLabel);
    w.key("name");
    w.string(result.name);
    w.key("subtitle");
    w.string(result.subtitle);
    w.key("description");
    w.optional_string(result.description);
    w.key("badges");
    w.begin_array();
    for (const std::string& badge : result.badges) w.string(badge);
    w.end_array();
    w.key("facts");
    write_facts(w, result.facts);
    w.key("offers");
    write_facts(w, result.offers);
    w.key("url");
    w.string(result.url);
    w.end_object();
}

}  // namespace

Result<SearchOverlayState> read_search_overlay_state(const nlohmann::json& value) {
    return reading::catching(
        [&] { return reading::read_record(value, kFields, {"struct SearchOverlayState", ""}, SearchOverlayState{}); });
}

SearchFact sanitize_search_fact(SearchFact fact) {
    return SearchFact{sanitize_text(std::move(fact.label), 80, "Info"), sanitize_text(std::move(fact.value), 500, "-")};
}

SearchFact sanitize_search_offer(SearchFact offer) {
    return SearchFact{sanitize_text(std::move(offer.label), 160, "Kaufort"),
                      sanitize_text(std::move(offer.value), 80, "-")};
}

std::vector<std::string> sanitize_search_badges(std::vector<std::string> badges) {
    std::vector<std::string> out;
    const std::size_t considered = std::min(badges.size(), kMaxBadges);
    for (std::size_t i = 0; i < considered; ++i) {
        std::string badge = sanitize_text(std::move(badges[i]), 80, "");
        if (!badge.empty()) out.push_back(std::move(badge));
    }
    return out;
}

SearchResult sanitize_search_result(SearchResult result) {
    SearchResult out;
    out.id = sanitize_text(std::move(result.id), 160, "");
    out.type = sanitize_text(std::move(result.type), 40, "entry");
    out.typeLabel = sanitize_text(std::move(result.typeLabel), 60, "Eintrag");
    out.name = sanitize_text(std::move(result.name), 180, "Unbenannter Eintrag");
    out.subtitle = sanitize_text(std::move(result.subtitle), 240, "");
    if (result.description) {
        std::string description = sanitize_text(std::move(*result.description), 1600, "");
        if (!description.empty()) out.description = std::move(description);
    }
    out.badges = sanitize_search_badges(std::move(result.badges));
    const std::size_t facts = std::min(result.facts.size(), kMaxFacts);
    for (std::size_t i = 0; i < facts; ++i) out.facts.push_back(sanitize_search_fact(std::move(result.facts[i])));
    const std::size_t offers = std::min(result.offers.size(), kMaxOffers);
    for (std::size_t i = 0; i < offers; ++i) out.offers.push_back(sanitize_search_offer(std::move(result.offers[i])));
    out.url = sanitize_text(std::move(result.url), 2048, "");
    return out;
}

SearchOverlayState sanitize_search_overlay_state(SearchOverlayState record) {
    SearchOverlayState out;
    out.query = sanitize_text(std::move(record.query), 80, "");
    out.loading = record.loading;
    out.error = sanitize_text(std::move(record.error), 240, "");
    const std::size_t kept = std::min(record.results.size(), kMaxResults);
    out.results.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) out.results.push_back(sanitize_search_result(std::move(record.results[i])));
    return out;
}

std::string to_json(const SearchOverlayState& record) {
    shared::JsonWriter w;
    w.begin_object();
    w.key("query");
    w.string(record.query);
    w.key("loading");
    w.boolean(record.loading);
    w.key("error");
    w.string(record.error);
    w.key("results");
    w.begin_array();
    for (const SearchResult& result : record.results) write_result(w, result);
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace harrowdeck::overlays
