#pragma once
// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences. Every reader and writer of text in the system decides
// well-formedness here, so a string that one layer accepts is never refused by the next.

#include <cstddef>
#include <string_view>

namespace orvane::utf8 {

struct Sequence {
    // Bytes the sequence takes: the whole character when well formed, else the maximal
    // ill-formed part (at least 1), the part a decoder replaces with one U+FFFD.
    std::size_t length = 0;
    bool wellFormed = false;
};

// The sequence that starts at text[index]; index must be inside the text.
Sequence sequenceAt(std::string_view text, std::size_t index);

bool isValid(std::string_view text);

}  // namespace orvane::utf8
