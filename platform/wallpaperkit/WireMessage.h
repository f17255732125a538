#pragma once
// The messages of the host connection and their frames: a 4-byte big-endian length, then a
// binary property list. A request carries its id, selector and arguments; a reply carries the
// id of its request and the reply's arguments. Either side may send requests.
//
// Arguments stay in their encoded form until the connection knows the position they arrive
// at, so that each is decoded against the classes allowed there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "platform/wallpaperkit/FrameBuffer.h"
#include "platform/wallpaperkit/FrameMemoryBudget.h"
#include "platform/wallpaperkit/ProtocolInterface.h"
#include "platform/wallpaperkit/ReflectedValueCodec.h"

namespace orvane::platform::wallpaperkit {

inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kMaximumFrameSize = 16u * 1024u * 1024u;
// Far below the kernel's limit per message; a message names its count so the reader can
// hand each message exactly the descriptors sent with it.
inline constexpr std::size_t kMaximumDescriptorsPerMessage = 16;

enum class MessageKind { Request, Reply };

// How a reply came about: with the handler's arguments, or because the handler let go of
// the reply without answering (the sender still hears back exactly once).
enum class ReplyStatus { Answered, Abandoned };

struct WireMessage {
    MessageKind kind = MessageKind::Request;
    std::uint64_t requestId = 0;
    std::string selector;                        // requests only
    bool expectsReply = true;                    // requests only: false for one-way requests
    ReplyStatus status = ReplyStatus::Answered;  // replies only
    std::vector<plist::Value> arguments;
    std::size_t descriptorCount = 0;
};

// A frame around any payload: the 4-byte big-endian length, then the bytes.
std::vector<std::uint8_t> frameBytes(std::span<const std::uint8_t> payload);

// The frame for a message: header and property list. Fails for messages above the limit.
Result<std::vector<std::uint8_t>> encodeFrame(const WireMessage& message);
// The same, moving the message's arguments into the frame's tree instead of copying them.
Result<std::vector<std::uint8_t>> encodeFrame(WireMessage&& message);

// The property-list payload of one frame.
Result<WireMessage> parseMessage(std::span<const std::uint8_t> payload);

// Splits a byte stream into frame payloads. A header announcing more than the limit is an
// error at once, before anything of the body is buffered. The bytes are kept in a FrameBuffer
// whose room doubles as they arrive (never to what a header announces), so only the pages
// that bytes were written to cost memory; what that comes to beyond the connection's
// allowance is paid for by the budget, and a read the budget cannot pay for is an error, so a
// peer that stalls in the middle of a large frame holds no more than it has sent and cannot
// exhaust the process.
class FrameReader {
public:
    // The room one read asks for, and the step the buffer grows by.
    static constexpr std::size_t kReadSize = 64u * 1024u;

    // An emptied buffer that grew for a large frame goes back to the system whole, unless it
    // is at most `keptRoom`: then it stays for the next large frame, which finds its pages
    // already made, and the budget keeps counting them.
    explicit FrameReader(FrameMemoryBudget& budget = FrameMemoryBudget::shared(), std::size_t keptRoom = 0)
        : charge_(budget), keptRoom_(keptRoom) {}

    // Room at the end for at least `want` more bytes, for a read to fill.
    Result<std::span<std::uint8_t>> prepare(std::size_t want = kReadSize);
    // Counts the first `count` bytes of the prepared room as arrived.
    void commit(std::size_t count);
    // prepare() and commit() around a copy of `bytes`.
    Result<void> append(std::span<const std::uint8_t> bytes);

    // The next complete payload, an error for an oversized frame, or nothing while incomplete.
    // The payload stays valid until the next prepare() or append().
    std::optional<Result<std::span<const std::uint8_t>>> next();
    std::size_t buffered() const { return buffer_.size() - consumed_; }
    // Drops everything buffered and gives the memory back.
    void release();
    // The memory the reader holds, in bytes: what it has taken in and not yet given back, as
    // the budget counts it.
    std::size_t held() const { return held_; }

private:
    FrameBuffer buffer_;
    BudgetedBytes charge_;
    std::size_t held_ = 0;  // the bytes up to the end of the last read's room, in whole steps
    std::size_t consumed_ = 0;
    std::size_t keptRoom_ = 0;
    std::size_t written_ = 0;  // the bytes up to the end of the furthest room since the last release
};

// Decodes the arguments of a message arriving for `selector` against the positions of
// `interface` (a request's own arguments, or the reply's when `ofReply`). Unknown selectors,
// wrong argument counts and refused classes are errors.
Result<std::vector<ReflectedValue>> decodeArguments(const WireMessage& message, std::string_view selector, bool ofReply,
                                                    const ProtocolInterface& interface,
                                                    const IncomingDescriptors& descriptors);

// The same, moving the encoded values out of `message` (which keeps everything else): for
// the connection's own messages, which are decoded once.
Result<std::vector<ReflectedValue>> takeArguments(WireMessage& message, std::string_view selector, bool ofReply,
                                                  const ProtocolInterface& interface,
                                                  const IncomingDescriptors& descriptors);

// Encodes reflected arguments into a message's argument list, collecting their descriptors.
std::vector<plist::Value> encodeArguments(const std::vector<ReflectedValue>& arguments,
                                          OutgoingDescriptors& descriptors);
// The same, moving the arguments' contents into the list.
std::vector<plist::Value> encodeArguments(std::vector<ReflectedValue>&& arguments, OutgoingDescriptors& descriptors);

}  // namespace orvane::platform::wallpaperkit
