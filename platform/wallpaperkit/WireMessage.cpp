/*
 * Turns request and reply messages into length-prefixed binary property lists and back. Outgoing
 * arguments are encoded to plist values, placed in a message and framed. Incoming bytes gather in
 * a FrameReader, which yields payloads for parseMessage(); the resulting arguments are then
 * decoded against the classes the protocol admits at each position. The reader's buffer, its read
 * position and its memory charge change together, and a payload it hands out is a view into that
 * buffer, not a copy.
 */
#include "platform/wallpaperkit/WireMessage.h"

#include <algorithm>
#include <cstring>

#include "common/BinaryPlist.h"

namespace orvane::platform::wallpaperkit {

namespace {

Error wireError(std::string message) { return Error{kWireErrorDomain, 1, std::move(message)}; }

// The 4-byte big-endian length in front of a payload.
void writeFrameHeader(std::uint8_t* at, std::size_t payloadSize) {
    // The most significant byte goes first: a payload of 300 bytes gives 0, 0, 1, 44. The size has
    // to fit in 32 bits, as the cast drops anything above.
    const auto length = static_cast<std::uint32_t>(payloadSize);
    at[0] = static_cast<std::uint8_t>(length >> 24);
    at[1] = static_cast<std::uint8_t>(length >> 16);
    at[2] = static_cast<std::uint8_t>(length >> 8);
    at[3] = static_cast<std::uint8_t>(length);
}

}  // namespace

namespace {

// Fields that hold their usual value are left out: "oneway" appears only for requests without a
// reply, "status" only for abandoned replies, "descriptors" only for a nonzero count.
// `message.arguments` is not read here, because the caller may already have moved it into
// `arguments`.
Result<std::vector<std::uint8_t>> encodeFrameWith(const WireMessage& message, plist::Array arguments) {
    plist::Dictionary root;
    root.append("kind", message.kind == MessageKind::Request ? "request" : "reply");
    root.append("id", static_cast<unsigned long long>(message.requestId));
    if (message.kind == MessageKind::Request) {
        root.append("selector", message.selector);
        if (!message.expectsReply) root.append("oneway", true);
    } else if (message.status == ReplyStatus::Abandoned) {
        root.append("status", "abandoned");
    }
    root.append("arguments", std::move(arguments));
    if (message.descriptorCount) root.append("descriptors", static_cast<unsigned long long>(message.descriptorCount));

    // Written behind room for the header: a large reply is not copied once more to frame it.
    auto frame = plist::writeBinary(plist::Value(std::move(root)), kFrameHeaderSize);
    if (!frame) return frame.error();
    // The writer left kFrameHeaderSize bytes free in front, so they are subtracted: the limit and
    // the header's length both concern the payload alone.
    const std::size_t size = frame->size() - kFrameHeaderSize;
    if (size > kMaximumFrameSize) return wireError("message of " + std::to_string(size) + " bytes exceeds the frame limit");
    writeFrameHeader(frame->data(), size);
    return frame;
}

}  // namespace

Result<std::vector<std::uint8_t>> encodeFrame(const WireMessage& message) {
    // Passing the arguments by value copies them, which leaves the message usable; the rvalue
    // overload avoids that copy.
    return encodeFrameWith(message, message.arguments);
}

Result<std::vector<std::uint8_t>> encodeFrame(WireMessage&& message) {
    plist::Array arguments = std::move(message.arguments);
    return encodeFrameWith(message, std::move(arguments));
}

// Frames a payload that is already encoded. No limit is applied here, but FrameReader::next()
// refuses a length above kMaximumFrameSize.
std::vector<std::uint8_t> frameBytes(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(kFrameHeaderSize + payload.size());
    writeFrameHeader(frame.data(), payload.size());
    if (!payload.empty()) std::memcpy(frame.data() + kFrameHeaderSize, payload.data(), payload.size());
    return frame;
}

// Validates each field before using it and returns on the first that is missing or mistyped.
// Unknown keys are ignored, as are a "status" on a request and a "selector" on a reply.
Result<WireMessage> parseMessage(std::span<const std::uint8_t> payload) {
    auto parsed = plist::readBinary(payload);
    if (!parsed) return wireError("malformed property list: " + parsed.error().message);
    const plist::Dictionary* root = parsed->dictionary();
    if (!root) return wireError("message is not a dictionary");

    WireMessage message;
    const plist::Value* kind = root->find("kind");
    if (!kind || !kind->string()) return wireError("message without a kind");
    if (*kind->string() == "request") {
        message.kind = MessageKind::Request;
    } else if (*kind->string() == "reply") {
        message.kind = MessageKind::Reply;
    } else {
        return wireError("unknown message kind '" + *kind->string() + "'");
    }

    const plist::Value* id = root->find("id");
    // The sign is tested first because `bits` is read as an unsigned number; a negative id would
    // otherwise turn into a huge one.
    if (!id || !id->integer() || id->integer()->isNegative()) return wireError("message without a request id");
    message.requestId = id->integer()->bits;

    if (message.kind == MessageKind::Request) {
        const plist::Value* selector = root->find("selector");
        if (!selector || !selector->string() || selector->string()->empty())
            return wireError("request without a selector");
        message.selector = *selector->string();
        if (const plist::Value* oneway = root->find("oneway")) {
            if (!oneway->boolean()) return wireError("malformed one-way flag");
            // An explicit false is accepted and means a reply is expected, the same as the flag's
            // meaning in encodeFrameWith() when it is left out.
            message.expectsReply = !*oneway->boolean();
        }
    } else if (const plist::Value* status = root->find("status")) {
        if (!status->string() || *status->string() != "abandoned") return wireError("unknown reply status");
        message.status = ReplyStatus::Abandoned;
    }

    // Looked up through `parsed` again because `root` is const and the array is to be moved from.
    // Only the array's contents leave, so `root` can still be searched for the descriptor count
    // below.
    plist::Value* arguments = parsed->dictionary()->find("arguments");
    if (!arguments || !arguments->array()) return wireError("message without arguments");
    // The parsed tree is this function's own: the arguments (a whole picker model, say) move.
    message.arguments = std::move(*arguments->array());

    if (const plist::Value* count = root->find("descriptors")) {
        const plist::Integer* n = count->integer();
        // The range is checked on the full-width value, before the cast to size_t could narrow it.
        if (!n || n->isNegative() || n->bits > kMaximumDescriptorsPerMessage) return wireError("bad descriptor count");
        message.descriptorCount = static_cast<std::size_t>(n->bits);
    }
    return message;
}

// Returns writable room behind the pending bytes, at least `want` long and often longer; commit()
// then tells how much was filled. Payloads obtained from next() are invalid after this call, since
// it may shift, grow or free the buffer.
Result<std::span<std::uint8_t>> FrameReader::prepare(std::size_t want) {
    // Frames handed out go first, so that what is still pending starts the buffer; an
    // emptied buffer that grew for a large frame goes back to the system whole.
    if (consumed_ > 0) {
        buffer_.erasePrefix(consumed_);
        consumed_ = 0;
    }
    // A buffer no larger than one kReadSize or the kept room survives being empty, which saves an
    // allocation per frame on a busy connection.
    if (buffer_.size() == 0 && buffer_.capacity() > std::max(kReadSize, keptRoom_)) release();
    // The pages a read may write to are paid for before it runs, and so are those of a kept
    // buffer that earlier frames wrote to.
    const std::size_t needed = buffer_.size() + want;
    // Rounds up to whole kReadSize steps, but not below what was written before. With a quarter
    // step pending and one step wanted, needed is 1.25 steps and touched is 2, or 3 if an earlier
    // frame had reached that far.
    const std::size_t touched = std::max((needed + kReadSize - 1) / kReadSize * kReadSize, written_);
    // update() is given the reader's whole total, not an addition, so repeated calls with the same
    // figure do not add up. It comes before the buffer grows, so a refusal leaves the allocation
    // as it was.
    if (!charge_.update(touched)) return wireError("partial frames of all connections already hold the most memory allowed");
    held_ = touched;
    // Doubling keeps a growing frame from being moved at every step; if that much cannot be had,
    // the exact need is tried before giving up. With a capacity of 4 steps and 5 touched, it asks
    // for 8, then for 5.
    if (needed > buffer_.capacity() && !buffer_.reserve(std::max(touched, 2 * buffer_.capacity())) &&
        !buffer_.reserve(touched))
        return wireError("no memory for " + std::to_string(touched) + " bytes of a partial frame");
    // A large frame's pages are made a read's room at a time rather than faulted in page by
    // page as the read fills them; the first step, all that small frames ever use, is left to
    // fault in as written, so that an idle connection holds only the pages it wrote.
    if (buffer_.size() >= kReadSize) buffer_.populate(buffer_.size(), std::min(touched, buffer_.capacity()));
    // Never more room than was paid for: the pages beyond stay untouched.
    const std::size_t room = std::min(touched, buffer_.capacity());
    // A high-water mark that counts the whole room as written even if the read fills less of it.
    // It falls back to zero only in release(), when the pages themselves are given up.
    written_ = std::max(written_, room);
    // In the example of 0.25 steps pending and 2 touched, the caller gets 1.75 steps of room.
    return std::span<std::uint8_t>(buffer_.data() + buffer_.size(), room - buffer_.size());
}

// Also discards a partly received frame; the charge is returned after the memory is.
void FrameReader::release() {
    buffer_.release();
    consumed_ = 0;
    held_ = 0;
    written_ = 0;
    (void)charge_.update(0);
}

// The bytes are already in place, so only the end of the buffer moves. `count` may not exceed the
// room the last prepare() returned.
void FrameReader::commit(std::size_t count) { buffer_.resize(buffer_.size() + count); }

// Feeds bytes already in memory through the same accounting as a socket read. The room can exceed
// the request, so a pass may copy more than kReadSize. If a later pass fails, the pieces committed
// before it remain in the buffer.
Result<void> FrameReader::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto room = prepare(std::min(bytes.size(), kReadSize));
        if (!room) return room.error();
        const std::size_t count = std::min(bytes.size(), room->size());
        std::memcpy(room->data(), bytes.data(), count);
        commit(count);
        bytes = bytes.subspan(count);
    }
    return {};
}

// Three outcomes: nothing while a frame is incomplete, an error for an oversized length, or a
// payload, which may be empty. Call it until it returns nothing before reading more; the payload
// lives until the next prepare() or release().
std::optional<Result<std::span<const std::uint8_t>>> FrameReader::next() {
    using Payload = Result<std::span<const std::uint8_t>>;
    const std::size_t available = buffer_.size() - consumed_;
    if (available < kFrameHeaderSize) return std::nullopt;
    const std::uint8_t* header = buffer_.data() + consumed_;
    // Each byte is widened first, since an 8-bit value promotes to signed int and a top byte of
    // 128 or more would be shifted into the sign bit.
    const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                 (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // Judged from the header alone, before the body is awaited, so an absurd length does not make
    // the buffer grow. The read position stays put, and calling again yields the same error.
    if (length > kMaximumFrameSize)
        return Payload(wireError("frame of " + std::to_string(length) + " bytes exceeds the frame limit"));
    if (available < kFrameHeaderSize + length) return std::nullopt;
    const std::span<const std::uint8_t> payload(header + kFrameHeaderSize, length);
    // A header of 0, 0, 1, 44 announces 300 bytes: once 304 are available the position advances by
    // 304, to the next header. The bytes themselves are removed by the next prepare().
    consumed_ += kFrameHeaderSize + length;
    return Payload(payload);
}

namespace {

// Both decodings of a message's arguments; `decodeOne` decodes the argument at an index.
template <typename DecodeOne>
Result<std::vector<ReflectedValue>> decodeMessageArguments(const WireMessage& message, std::string_view selector,
                                                           bool ofReply, const ProtocolInterface& interface,
                                                           DecodeOne&& decodeOne) {
    const MethodDescription* method = interface.method(selector);
    if (!method) return wireError("unknown selector '" + std::string(selector) + "'");
    const std::vector<AllowedClasses>* positions = &method->arguments;
    if (ofReply) {
        // Only methods that declare a reply have reply positions; without this test the
        // dereference below would read an empty optional.
        if (!method->replyArguments) return wireError("reply for one-way request '" + std::string(selector) + "'");
        positions = &*method->replyArguments;
    }
    // A handler that abandons its reply answers with no arguments at all.
    if (ofReply && message.status == ReplyStatus::Abandoned && message.arguments.empty())
        return std::vector<ReflectedValue>{};
    // An abandoned reply that does carry arguments is held to the same count as any other. The
    // check also keeps the index given to decodeOne within message.arguments.
    if (message.arguments.size() != positions->size())
        return wireError(std::string(ofReply ? "reply to '" : "request '") + std::string(selector) + "' with " +
                         std::to_string(message.arguments.size()) + " arguments instead of " +
                         std::to_string(positions->size()));
    std::vector<ReflectedValue> out;
    out.reserve(positions->size());
    for (std::size_t i = 0; i < positions->size(); ++i) {
        auto value = decodeOne(i, (*positions)[i]);
        if (!value) {
            Error error = value.error();
            // Positions are counted from zero, so a fault in the second argument reads "argument 1
            // of ...". The error's code and domain are kept.
            error.message = std::string(ofReply ? "reply argument " : "argument ") + std::to_string(i) + " of '" +
                            std::string(selector) + "': " + error.message;
            return error;
        }
        out.push_back(std::move(value).value());
    }
    return out;
}

}  // namespace

// The selector is a parameter because encoded replies carry none: for a reply the caller supplies
// that of the request it answers. The message is left intact.
Result<std::vector<ReflectedValue>> decodeArguments(const WireMessage& message, std::string_view selector, bool ofReply,
                                                    const ProtocolInterface& interface,
                                                    const IncomingDescriptors& descriptors) {
    return decodeMessageArguments(message, selector, ofReply, interface,
                                  [&](std::size_t i, const AllowedClasses& allowed) {
                                      return decodeReflectedValue(message.arguments[i], allowed, descriptors);
                                  });
}

// Hands each argument over as an rvalue to avoid copying large trees. After a failure at one
// position, the earlier arguments may already have been emptied, so the message should not be
// decoded again.
Result<std::vector<ReflectedValue>> takeArguments(WireMessage& message, std::string_view selector, bool ofReply,
                                                  const ProtocolInterface& interface,
                                                  const IncomingDescriptors& descriptors) {
    return decodeMessageArguments(message, selector, ofReply, interface,
                                  [&](std::size_t i, const AllowedClasses& allowed) {
                                      return decodeReflectedValue(std::move(message.arguments[i]), allowed, descriptors);
                                  });
}

// Results keep the order of the arguments, and one `descriptors` object serves them all. Setting
// the message's descriptorCount to match is left to the caller.
std::vector<plist::Value> encodeArguments(const std::vector<ReflectedValue>& arguments,
                                          OutgoingDescriptors& descriptors) {
    std::vector<plist::Value> out;
    out.reserve(arguments.size());
    for (const auto& argument : arguments) out.push_back(encodeReflectedValue(argument, descriptors));
    return out;
}

// For arguments the caller no longer needs: each one is passed on as an rvalue, so its contents
// can be moved into the tree.
std::vector<plist::Value> encodeArguments(std::vector<ReflectedValue>&& arguments, OutgoingDescriptors& descriptors) {
    std::vector<plist::Value> out;
    out.reserve(arguments.size());
    for (auto& argument : arguments) out.push_back(encodeReflectedValue(std::move(argument), descriptors));
    return out;
}

}  // namespace orvane::platform::wallpaperkit
