/*
 * Copies well-formed sequences unchanged and writes one replacement character for each ill-formed
 * one, stepping by the length the decoder reports.
 */
#include "host/cli/Utf8Repair.h"

#include "common/Utf8.h"

namespace orvane::host::Utf8Repair {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string repaired(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const utf8::Sequence sequence = utf8::sequenceAt(bytes, i);
        if (sequence.wellFormed) {
            text.append(bytes.substr(i, sequence.length));
        } else {
            text.append(kReplacement);
        }
        // Ill-formed parts advance too; a length of 0 would loop forever.
        i += sequence.length;
    }
    return text;
}

}  // namespace orvane::host::Utf8Repair
