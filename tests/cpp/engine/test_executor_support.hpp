#pragma once
// Hand-built queries and a small driver that calls the executor the way the
// parse loop does, for executor traces without the scanner.
//
// Query parts use a tiny selector syntax: alternatives separated by ',',
// compounds by ' ', '>', '+' or '~'; a compound is a name or '*' with an
// optional '#id'; a leading ':scope' followed by a combinator makes the first
// compound relate to the anchor by that combinator.

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/executor.hpp"
#include "engine/multiplexer.hpp"
#include "store/result_store.hpp"
#include "test_parse_support.hpp"

namespace tezu::engine::testing {

// Saves attributes by default so that stored elements keep their ids.
inline query::Save attributes_save() {
    query::Save s;
    s.attributes = true;
    return s;
}

using parse_support::Part;

inline Part all(std::string selector, std::vector<Part> children = {}, query::Save save = attributes_save()) {
    return Part{std::move(selector), query::SectionKind::All, save, std::move(children)};
}
inline Part first(std::string selector, std::vector<Part> children = {}, query::Save save = attributes_save()) {
    return Part{std::move(selector), query::SectionKind::First, save, std::move(children)};
}
inline query::Save text_save() {
    query::Save s;
    s.text = true;
    return s;
}

// Compiles a part tree with the tiny syntax above; every string is a view
// into the returned query's tape.
query::Query build_query(const Part& root);
// Compiles a part tree with the query compiler (full selector syntax), as
// the module's query builders do.
query::Query compile_query(const Part& root);

// One token of a document: a start tag (non-void or void) or an end tag.
struct Token {
    enum Kind { Open, Void, Close } kind;
    std::string name;
    std::string id;
};

// Tokens from a tiny HTML subset: <name> or <name id=x>; the void names are
// br, img, input, hr, meta and link; </name> closes the innermost open
// element of that name and everything inside it (only that one re-arms its
// sibling states); an unmatched end tag is ignored.
std::vector<Token> tokenize(std::string_view html);

struct Driver {
    // Built by run() from the runners and the two switches below.
    Multiplexer executor;
    store::ResultStore store;
    std::vector<ElementHit> hits;
    std::vector<ElementHit> all_hits;  // every hit of the run, in order
    bool reporting = false;            // the variant that can finish early
    bool siblings = true;              // the variant with sibling combinators
    bool stopped = false;              // every query finished
    std::size_t tokens_read = 0;

    // `classes` off keeps every state per anchor (see make_query_runner).
    explicit Driver(std::vector<query::Query> queries,
                    std::size_t plain_walk_limit = ActiveStates::default_plain_walk_limit, bool classes = true);

    // Runs the document; stops early when every query has finished.
    void run(std::string_view html);

    // "name#id" of the stored elements of the hit list `key` under `parent`
    // (top level when none), in list order.
    std::vector<std::string> ids(std::string_view key, std::optional<store::ElementId> parent = std::nullopt) const;
    std::optional<store::ElementId> element(std::string_view key, std::string_view id,
                                            std::optional<store::ElementId> parent = std::nullopt) const;

private:
    struct Open {
        std::string name;
    };
    std::vector<QueryRunner> runners_;  // until run() hands them to `executor`
    std::vector<Open> open_;
    std::deque<std::string> ids_;  // keeps id values alive for the store's views
    std::deque<std::string> names_;
    void start_tag(const Token& token);
    void end_tag(const Token& token);
    bool close_one(bool rearm);
};

}  // namespace tezu::engine::testing
