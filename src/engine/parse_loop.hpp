#pragma once
// The single pass over one HTML input: tags are asked from the tokenizer one
// after another; start tags go through the start-tag step, end tags through
// the close protocol, markup and raw-text bodies are skipped, and the end of
// the input closes every element still open.
//
// The pass exists in sixteen variants over four switches (text capture,
// sibling combinators, early finish, positions), chosen once at entry, so the
// per-tag path makes no run-mode test.

#include <cstdint>

#include "engine/parse_state.hpp"
#include "html/tokenizer.hpp"
#include "reader/reader.hpp"

namespace tezu::engine {

// Runs the pass over the bytes of `input` (a reader at position 0). Results
// stay in `state.store`; a failure is left in `state.outcome`.
void run_parse(ParseState& state, reader::Reader& input);

// The index of the loop variant a state runs: text, siblings, early finish
// and positions as bits 3 to 0.
unsigned loop_variant(const ParseState& state) noexcept;

}  // namespace tezu::engine
