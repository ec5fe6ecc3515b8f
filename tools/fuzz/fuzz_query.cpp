// Selectors and HTML both from the input: the selector is built into a
// query of two parts (the selector as the root, and under it either the same
// selector or "*", as all or first), then run over the HTML. Checked: no
// crash or undefined behaviour, a sound store, and the same results with the
// structural tag index decided, forced on and never built.
//
// Input: flags byte, selector up to the first LF, HTML after it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "parse_support.hpp"
#include "query/compiler/builder.hpp"

using namespace tezu;
using tezu::fuzz::expect;
using tezu::fuzz::IndexChoice;
using tezu::fuzz::read_back;
using tezu::fuzz::run;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned flags = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t rest = size - 1;
    const void* lf = std::memchr(text, '\n', rest);
    const std::size_t selector_length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) : rest;
    const std::string selector(text, selector_length);
    const std::string_view after = lf ? std::string_view(text + selector_length + 1, rest - selector_length - 1)
                                      : std::string_view();

    const query::Save save{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
    const query::SectionKind root_kind = (flags & 16) ? query::SectionKind::First : query::SectionKind::All;
    const query::SectionKind child_kind = (flags & 32) ? query::SectionKind::First : query::SectionKind::All;
    query::QueryBuilder builder = query::start_query(selector, save, root_kind);
    if (flags & 64) query::push_part(builder, (flags & 128) ? std::string_view("*") : std::string_view(selector),
                                     query::Save{true, true, true, true}, child_kind);
    const query::BuildQueryResult built = query::build_query(builder);
    if (!built.ok()) return 0;

    const util::SharedBytes input = util::make_shared_bytes(after);
    const std::string_view in(*input);
    const std::vector<const query::Query*> qs{&*built.query};
    const fuzz::Run plain = run(input, {*built.query}, IndexChoice::Decide);
    const fuzz::Run forced = run(input, {*built.query}, IndexChoice::Forced);
    const fuzz::Run never = run(input, {*built.query}, IndexChoice::Never);
    expect(plain.error == forced.error && plain.error == never.error, "outcome depends on the tag index");
    if (plain.error) {
        expect(*plain.error == engine::ParseError::DepthLimitExceeded, "unexpected parse error");
        return 0;
    }
    const std::string want = read_back(in, plain, qs);
    expect(read_back(in, forced, qs) == want, "results differ with the tag index forced");
    expect(read_back(in, never, qs) == want, "results differ without the tag index");
    return 0;
}
