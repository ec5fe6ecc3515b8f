/*
 * Lets tests write queries as trees of Part values, run one pass over an HTML string, and compare
 * the results as plain values. Parts come from all and first, build_all compiles them, and
 * run_parts wraps the string as shared bytes before handing it to run_pass with an index choice.
 * hits and seen then turn each stored element into a Seen, which compares with == and prints
 * through PrintTo in failure messages. corpus_pages and read_file supply the real pages.
 */
#pragma once
// Queries built through the query builder and parses run through the shared
// set-up (test_parse_support.hpp), with the results read back as plain
// values; and the corpus pages the real-page tests read.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parse.hpp"
#include "store/result_store.hpp"
#include "test_parse_support.hpp"

namespace tezu::engine::loop_testing {

// The arguments follow the field order of query::Save, so saves(false, false, false, true) keeps
// only the attributes.
inline query::Save saves(bool inner_html, bool raw_text = false, bool text = false, bool attributes = false) {
    return query::Save{inner_html, raw_text, text, attributes};
}

using parse_support::Part;

inline Part all(std::string selector, query::Save save = {}, std::vector<Part> children = {}) {
    return Part{std::move(selector), query::SectionKind::All, save, std::move(children)};
}
inline Part first(std::string selector, query::Save save = {}, std::vector<Part> children = {}) {
    return Part{std::move(selector), query::SectionKind::First, save, std::move(children)};
}

// A selector that fails to compile records a non-fatal failure and yields a default Query, so the
// test goes on and runs the pass with that empty query in its place.
inline query::Query build(const Part& part) {
    query::BuildQueryResult r = parse_support::compile_part(part);
    EXPECT_TRUE(r.ok()) << part.selector << ": " << r.error;
    return r.ok() ? std::move(*r.query) : query::Query{};
}

inline std::vector<query::Query> build_all(const std::vector<Part>& parts) {
    std::vector<query::Query> out;
    for (const Part& p : parts) out.push_back(build(p));
    return out;
}

// One stored element as the Python side would read it.
struct Seen {
    std::string name;
    std::optional<std::string> inner_html;
    std::optional<std::string> raw_text;
    std::optional<std::string> text;
    std::optional<std::string> id;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
    // The defaulted comparison covers every field, including the order of the attributes, so two
    // stores agree only when they list the same attributes in the same order.
    bool operator==(const Seen&) const = default;
};

// Quoting present values and printing none for absent ones keeps an empty capture apart from a
// missing one in failure output.
inline std::ostream& operator<<(std::ostream& os, const std::optional<std::string>& v) {
    return v ? os << '"' << *v << '"' : os << "none";
}
inline void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{" << s.name << " inner=" << s.inner_html << " raw=" << s.raw_text << " text=" << s.text << " id=" << s.id
        << " attrs=" << s.attributes.size() << "}";
}

// Copies the view into an owning string, so a Seen stays valid after its run and its store are
// gone.
inline std::optional<std::string> opt(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

inline Seen seen(const store::ResultStore& st, store::ElementId id) {
    // The id must be below elements.size(), since this index is not checked.
    const store::ElementRecord& r = st.elements[id];
    Seen s;
    s.name = std::string(r.name);
    s.inner_html = opt(r.inner_html);
    // Raw text and text are read through the store's span helpers, not from fields of the record.
    s.raw_text = opt(store::element_raw_text_span(st, r));
    s.text = opt(store::element_text_span(st, r));
    s.id = opt(r.id);
    for (const html::AttributeRecord& a : store::element_attributes(st, id))
        s.attributes.emplace_back(std::string(a.name), opt(a.optional_value()));
    return s;
}

// The elements of the list `key` under `parent` (top level when none).
inline std::vector<Seen> hits(const store::ResultStore& st, std::string_view key,
                              std::optional<store::ElementId> parent = std::nullopt) {
    std::vector<Seen> out;
    for (store::ElementId id : parse_support::list_elements(st, key, parent)) out.push_back(seen(st, id));
    return out;
}

inline std::vector<store::ElementId> hit_ids(const store::ResultStore& st, std::string_view key,
                                             std::optional<store::ElementId> parent = std::nullopt) {
    return parse_support::list_elements(st, key, parent);
}

using ParseRun = parse_support::PassRun;

inline ParseRun run_parts(std::string_view html, std::vector<query::Query> queries,
                          parse_support::IndexChoice choice = parse_support::IndexChoice::Decide) {
    return parse_support::run_pass(util::make_shared_bytes(html), std::move(queries), choice);
}

inline ParseRun run_parts(std::string_view html, const std::vector<Part>& parts,
                          parse_support::IndexChoice choice = parse_support::IndexChoice::Decide) {
    return run_parts(html, build_all(parts), choice);
}

// The corpus pages in name order; none when the corpus is not beside the
// repository.
inline std::vector<std::string> corpus_pages() {
    std::vector<std::string> pages;
    // The error_code form makes a missing directory give an empty list instead of throwing, which
    // the fixture turns into a skip; files without the .html extension are left out.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(TEZU_CORPUS_DIR, ec))
        if (entry.path().extension() == ".html") pages.push_back(entry.path().string());
    // Directory order is unspecified, so sorting makes the page order the same on every run.
    std::sort(pages.begin(), pages.end());
    return pages;
}

inline std::string read_file(const std::string& path) {
    // Binary mode keeps the bytes unchanged, and a path that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tezu::engine::loop_testing
