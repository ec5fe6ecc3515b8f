#include "html/indexer.hpp"

namespace tezu::html {

Indexer make_scanning_indexer(bool use_vector) {
    Indexer ix;
    ix.use_vector = use_vector;
    return ix;
}
Indexer make_structural_index(std::string_view input, bool use_vector) {
    Indexer ix;
    ix.use_vector = use_vector;
    ix.mode = IndexMode::Indexed;
    ix.data = input.data();
    ix.len = input.size();
    return ix;
}
TagToken next_tag_token(Indexer&, Indexer*, std::string_view, std::uint64_t) { return {}; }
RawTextEnd find_raw_text_end(Indexer&, Indexer*, std::string_view, std::uint64_t, std::string_view) { return {}; }
TagToken next_tag_token_indexed(Indexer&, std::string_view, std::uint64_t) { return {}; }
RawTextEnd find_raw_text_end_indexed(Indexer&, std::string_view, std::uint64_t, std::string_view) { return {}; }
void fill_tag_index(Indexer&, std::string_view) {}
std::uint16_t classify_block(Indexer&, std::string_view, std::uint64_t) { return 0; }
ByteSearch next_gt_indexed(Indexer&, std::string_view, std::uint64_t) { return {}; }
std::uint64_t find_tag_end_indexed(Indexer&, std::string_view input, std::uint64_t) { return input.size(); }
std::uint64_t comment_end_indexed(Indexer&, std::string_view input, std::uint64_t) { return input.size(); }
ByteSearch next_lt_scanning(const Indexer&, std::string_view, std::uint64_t) { return {}; }
TagBytes measure_tag_bytes(std::string_view, std::uint64_t, std::uint64_t) { return {}; }
bool follows_quote(std::string_view, std::uint64_t) { return false; }
bool decide_tag_index(std::string_view, bool, bool) { return false; }

}  // namespace tezu::html
