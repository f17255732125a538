/*
 * Exercises the wire layer from both ends: messages are encoded into length-prefixed frames, fed
 * to a FrameReader in whole or in pieces, taken out again as payloads, parsed, and their arguments
 * checked against a protocol interface. A reader is driven by append() and then next(), while
 * prepare() is the point at which the tests expect spare room to be given back. Readers built on
 * one FrameMemoryBudget share its limit, so what one holds can stop another from growing.
 * Malformed or oversized input has to come back as an error result.
 */
#include "platform/wallpaperkit/WireMessage.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/BinaryPlist.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"

namespace orvane::platform::wallpaperkit {
namespace {

// Yields a bare payload without a frame header, so the result goes straight to parseMessage and no
// FrameReader is involved.
std::vector<std::uint8_t> payloadOf(const plist::Value& root) {
    auto body = plist::writeBinary(root);
    EXPECT_TRUE(body.ok());
    return *body;
}

// Builds a well-formed two-argument request that the tests use as it is or damage in one place.
// The uuid is random, so two calls give different messages; a comparison has to keep the one it
// encoded.
WireMessage acquire() {
    OutgoingDescriptors descriptors;
    WireMessage message;
    message.requestId = 42;
    message.selector = "acquireWithId:request:reply:";
    message.arguments = encodeArguments(
        {ReflectedValue::object("WallpaperIDXPC", {property("uuid", ReflectedValue::uuid(Uuid::random()))}),
         ReflectedValue::object("WallpaperCreationRequestXPC", {property("isPreview", ReflectedValue::boolean(true))})},
        descriptors);
    return message;
}

TEST(WireMessage, MessagesSurviveTheirFrames) {
    WireMessage reply;
    reply.kind = MessageKind::Reply;
    reply.requestId = 7;
    reply.arguments = {plist::Dictionary{{"type", "null"}}};
    WireMessage abandoned;
    abandoned.kind = MessageKind::Reply;
    abandoned.requestId = 8;
    abandoned.status = ReplyStatus::Abandoned;
    WireMessage oneWay;
    oneWay.selector = "pingWithId:";
    oneWay.expectsReply = false;
    // Only the count travels in the payload. No descriptors accompany this message, and parsing
    // must still report 2.
    oneWay.descriptorCount = 2;
    oneWay.arguments = {plist::Dictionary{{"type", "null"}}};

    for (const WireMessage& message : {acquire(), reply, abandoned, oneWay}) {
        auto frame = encodeFrame(message);
        ASSERT_TRUE(frame.ok()) << frame.error().message;
        FrameReader reader;
        ASSERT_TRUE(reader.append(*frame).ok());
        // next() answers on two levels: an empty optional means more bytes are needed, while a
        // filled one holds either a payload or the error that refused the frame. Both levels have
        // to be checked before value() is used.
        auto payload = reader.next();
        ASSERT_TRUE(payload && payload->ok());
        auto parsed = parseMessage(payload->value());
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(parsed->kind, message.kind);
        EXPECT_EQ(parsed->requestId, message.requestId);
        EXPECT_EQ(parsed->selector, message.selector);
        EXPECT_EQ(parsed->expectsReply, message.expectsReply);
        EXPECT_EQ(parsed->status, message.status);
        EXPECT_EQ(parsed->descriptorCount, message.descriptorCount);
        EXPECT_EQ(plist::Value(plist::Array(parsed->arguments)), plist::Value(plist::Array(message.arguments)));
        // The frame must be consumed to its last byte, since a leftover would be read as the start
        // of the next header.
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(FrameReader, ReassemblesFramesSplitAnywhere) {
    auto first = encodeFrame(acquire());
    auto second = encodeFrame(acquire());
    ASSERT_TRUE(first.ok() && second.ok());
    std::vector<std::uint8_t> stream = *first;
    stream.insert(stream.end(), second->begin(), second->end());
    // The header is four bytes long, so step 1 spreads it over four appends, step 3 cuts it before
    // its last byte, and step 5 delivers it with the first body byte. Because the two frames lie
    // back to back, a piece can also hold the end of one and the start of the other.
    for (std::size_t step : {1u, 3u, 5u, 64u}) {
        FrameReader reader;
        int frames = 0;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            const std::size_t n = std::min(step, stream.size() - at);
            ASSERT_TRUE(reader.append(std::span<const std::uint8_t>(stream.data() + at, n)).ok());
            // One append can complete a frame, so the reader is drained until next() comes back
            // empty before more bytes go in.
            while (auto payload = reader.next()) {
                ASSERT_TRUE(payload->ok());
                EXPECT_TRUE(parseMessage(payload->value()).ok());
                ++frames;
            }
        }
        EXPECT_EQ(frames, 2) << "step " << step;
    }
}

TEST(FrameReader, AFrameThatGrowsTheBufferManyTimesArrivesByteForByte) {
    std::vector<std::uint8_t> body(1u << 20);
    // The product alone repeats every 256 bytes, which would hide a block copied to the wrong
    // place. Adding i >> 12 shifts the pattern for each 4096-byte block: byte 0 is 0, byte 4096 is
    // 1. The 256 blocks of this 1 MiB body therefore all differ.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    const std::vector<std::uint8_t> frame = frameBytes(body);
    FrameReader reader;
    // Pieces seven bytes short of the read size keep the appends from lining up with multiples of
    // it while the buffer grows.
    for (std::size_t at = 0; at < frame.size(); at += FrameReader::kReadSize - 7) {
        const std::size_t n = std::min(FrameReader::kReadSize - 7, frame.size() - at);
        ASSERT_TRUE(reader.append(std::span<const std::uint8_t>(frame.data() + at, n)).ok());
    }
    auto payload = reader.next();
    ASSERT_TRUE(payload && payload->ok());
    EXPECT_TRUE(std::ranges::equal(payload->value(), body));
}

TEST(FrameReader, RefusesAnOversizedFrameFromItsHeader) {
    FrameReader reader;
    // One byte over the limit, written most significant byte first as 01 00 00 01. No body
    // follows, so the refusal can rest on the announced length alone.
    const std::uint32_t length = kMaximumFrameSize + 1;
    const std::uint8_t header[] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    ASSERT_TRUE(reader.append(header).ok());
    auto payload = reader.next();
    // append() accepts the four bytes and next() reports the refusal: the optional is filled, but
    // with an error. An empty one would mean the reader is waiting for a body it must not accept.
    ASSERT_TRUE(payload.has_value());
    EXPECT_FALSE(payload->ok());

    FrameReader atLimit;
    const std::uint8_t limit[] = {0x01, 0x00, 0x00, 0x00};  // exactly 16 MiB: waits for the body
    ASSERT_TRUE(atLimit.append(limit).ok());
    EXPECT_FALSE(atLimit.next().has_value());
}

TEST(FrameReader, HoldsOnlyWhatHasArrivedAndGivesItBackOnceTheFrameIsOut) {
    // A budget of the test's own, so used() reflects this reader and nothing else.
    FrameMemoryBudget budget(FrameMemoryBudget::kSharedLimit);
    FrameReader reader(budget);
    const std::vector<std::uint8_t> frame = frameBytes(std::vector<std::uint8_t>(3u * 1024u * 1024u, 0x5a));
    const std::span<const std::uint8_t> bytes(frame);
    // The header announces 3 MiB; nothing of that is taken before it arrives.
    ASSERT_TRUE(reader.append(bytes.first(kFrameHeaderSize)).ok());
    EXPECT_LE(reader.held(), FrameReader::kReadSize);
    // Half of the whole frame, header included: (3145728 + 4) / 2 = 1572866 bytes. The header is
    // already in, so the next append leaves it out and the total received is exactly half.
    const std::size_t half = frame.size() / 2;
    ASSERT_TRUE(reader.append(bytes.subspan(kFrameHeaderSize, half - kFrameHeaderSize)).ok());
    EXPECT_LE(reader.held(), half + FrameReader::kReadSize) << "neither the whole frame nor twice what came";
    EXPECT_LE(budget.used(), half);
    ASSERT_TRUE(reader.append(bytes.subspan(half)).ok());
    auto payload = reader.next();
    ASSERT_TRUE(payload && payload->ok());
    EXPECT_EQ(payload->value().size(), frame.size() - kFrameHeaderSize);
    // The next read finds the buffer empty and gives the large one back.
    ASSERT_TRUE(reader.prepare().ok());
    EXPECT_LE(reader.held(), FrameReader::kReadSize);
    EXPECT_EQ(budget.used(), 0u);
}

TEST(FrameReader, AReaderThatKeepsRoomKeepsItForTheNextFrameAndCountsItOnlyUpToItsSize) {
    constexpr std::size_t kMiB = 1024u * 1024u;
    FrameMemoryBudget budget(FrameMemoryBudget::kSharedLimit);
    // The second argument is the room the reader may keep between frames. With 4 MiB, a 3 MiB
    // frame's buffer stays and a 5 MiB frame's does not.
    FrameReader reader(budget, 4 * kMiB);
    const auto receive = [&](std::size_t size, std::uint8_t fill) {
        ASSERT_TRUE(reader.append(frameBytes(std::vector<std::uint8_t>(size, fill))).ok());
        auto payload = reader.next();
        ASSERT_TRUE(payload && payload->ok());
        EXPECT_EQ(payload->value().size(), size);
        EXPECT_EQ(std::count(payload->value().begin(), payload->value().end(), fill),
                  static_cast<std::ptrdiff_t>(size));
        // Whether room is kept or returned shows only after this call, so the checks on held() and
        // used() come after receive().
        ASSERT_TRUE(reader.prepare().ok());
    };
    receive(3 * kMiB, 0x5a);
    // The room stays, and the budget still counts its pages.
    EXPECT_GE(reader.held(), 3 * kMiB);
    // Each connection has an allowance that is not charged to the budget, so the count may fall
    // short of the held size by that much.
    EXPECT_GE(budget.used(), 3 * kMiB - FrameMemoryBudget::kAllowancePerConnection);
    receive(2 * kMiB, 0x33);
    EXPECT_GE(reader.held(), 3 * kMiB);
    // Room beyond what it keeps goes back once its frame is out.
    receive(5 * kMiB, 0x21);
    EXPECT_LE(reader.held(), FrameReader::kReadSize);
    EXPECT_EQ(budget.used(), 0u);
}

TEST(FrameReader, PartialFramesTogetherStayWithinTheBudgetWhileSmallFramesPass) {
    FrameMemoryBudget budget(1024u * 1024u);
    const std::uint8_t header[] = {0x00, 0x80, 0x00, 0x00};  // an 8 MiB frame that never ends
    const std::vector<std::uint8_t> piece(FrameReader::kReadSize, 7);
    FrameReader stalled(budget);
    ASSERT_TRUE(stalled.append(header).ok());
    // Counts accepted bytes only; the append that ends the loop is the one the budget refuses.
    std::size_t taken = 0;
    while (stalled.append(piece).ok()) taken += piece.size();
    // The refusal may come at most one piece before the limit, so the budget is really usable and
    // not cut off early.
    EXPECT_GE(taken, budget.limit() - FrameReader::kReadSize);
    EXPECT_LE(stalled.held(), budget.limit() + FrameMemoryBudget::kAllowancePerConnection);

    // The ordinary frames of another connection fit in its own allowance...
    FrameReader host(budget);
    auto request = encodeFrame(acquire());
    ASSERT_TRUE(request.ok());
    ASSERT_TRUE(host.append(*request).ok());
    auto delivered = host.next();
    EXPECT_TRUE(delivered && delivered->ok());
    // ...but a second large frame cannot grow until the stalled one is gone.
    FrameReader another(budget);
    ASSERT_TRUE(another.append(header).ok());
    const std::vector<std::uint8_t> more(2 * FrameReader::kReadSize, 7);
    EXPECT_FALSE(another.append(more).ok());
    // Releasing the stalled reader frees its share, and the same append that was just refused now
    // succeeds on the same reader.
    stalled.release();
    EXPECT_TRUE(another.append(more).ok());
}

TEST(WireMessage, MalformedPayloadsAreErrors) {
    using plist::Array;
    using plist::Dictionary;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
    };
    // Each dictionary row has one wrong or absent entry, so a row that parses points to the check
    // that let it through.
    const Case cases[] = {
        {"empty", {}},
        {"not a property list", {'h', 'e', 'l', 'l', 'o'}},
        {"truncated property list",
         [] {
             // A binary property list ends in a trailer that locates its offset table and root
             // object. Cutting the bytes in half removes it, though the start still looks valid.
             auto p = payloadOf(Dictionary{{"kind", "reply"}, {"id", 1}, {"arguments", Array{}}});
             p.resize(p.size() / 2);
             return p;
         }()},
        {"not a dictionary", payloadOf(Array{1, 2})},
        {"no kind", payloadOf(Dictionary{{"id", 1}, {"arguments", Array{}}})},
        {"unknown kind", payloadOf(Dictionary{{"kind", "event"}, {"id", 1}, {"arguments", Array{}}})},
        {"negative id", payloadOf(Dictionary{{"kind", "reply"}, {"id", -1}, {"arguments", Array{}}})},
        {"request without selector", payloadOf(Dictionary{{"kind", "request"}, {"id", 1}, {"arguments", Array{}}})},
        {"empty selector",
         payloadOf(Dictionary{{"kind", "request"}, {"id", 1}, {"selector", ""}, {"arguments", Array{}}})},
        {"arguments not a list", payloadOf(Dictionary{{"kind", "reply"}, {"id", 1}, {"arguments", 3}})},
        {"unknown reply status",
         payloadOf(Dictionary{{"kind", "reply"}, {"id", 1}, {"status", "late"}, {"arguments", Array{}}})},
        {"too many descriptors",
         payloadOf(Dictionary{{"kind", "reply"}, {"id", 1}, {"arguments", Array{}}, {"descriptors", 1000}})},
        {"one-way flag not boolean",
         payloadOf(
             Dictionary{{"kind", "request"}, {"id", 1}, {"selector", "s"}, {"oneway", "yes"}, {"arguments", Array{}}})},
    };
    for (const auto& c : cases) EXPECT_FALSE(parseMessage(c.payload).ok()) << c.name;
}

TEST(WireMessage, ArgumentsAreCheckedAgainstTheirPositions) {
    const ProtocolInterface interface = makeWallpaperExtensionInterface();
    // The selector is passed apart from the message because a reply here carries none; the caller
    // has to know which request it answers.
    auto decode = [&](const WireMessage& m, std::string_view selector, bool ofReply) {
        return decodeArguments(m, selector, ofReply, interface, {});
    };
    WireMessage good = acquire();
    EXPECT_TRUE(decode(good, good.selector, false).ok());

    EXPECT_FALSE(decode(good, "acquireWithId:reply:", false).ok()) << "unknown selector";

    WireMessage short_ = good;
    short_.arguments.pop_back();
    EXPECT_FALSE(decode(short_, short_.selector, false).ok()) << "wrong argument count";

    WireMessage swapped = good;
    // Both classes are known to the interface, but each now stands where the other belongs. The
    // error must name position 0, the first mismatch.
    std::swap(swapped.arguments[0], swapped.arguments[1]);
    auto refused = decode(swapped, swapped.selector, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("argument 0 of 'acquireWithId:request:reply:'"), std::string::npos)
        << refused.error().message;

    WireMessage reply;
    reply.kind = MessageKind::Reply;
    OutgoingDescriptors none;
    reply.arguments = encodeArguments(
        {ReflectedValue::object("WallpaperRemoteContextXPC", {property("box", ReflectedValue::uint32(5))}),
         ReflectedValue::null()},
        none);
    EXPECT_TRUE(decode(reply, "acquireWithId:request:reply:", true).ok());
    // The second reply position takes null, as just shown, but not a string.
    reply.arguments[1] = encodeReflectedValue(ReflectedValue::string("not an error"), none);
    EXPECT_FALSE(decode(reply, "acquireWithId:request:reply:", true).ok());
}

TEST(WireMessage, RegisteredSetsReplaceTheDeclaredClasses) {
    ProtocolInterface interface = makeWallpaperExtensionInterface();
    EXPECT_EQ(hostObjectPositions().size(), 32u);
    // Holds every host class name, so that once registered, a position no longer tells one host
    // class from another.
    AllowedClasses everything;
    for (auto name : hostClassNames()) everything.add(std::string(name));
    for (const auto& position : hostObjectPositions())
        EXPECT_TRUE(interface.setClasses(position.selector, position.argumentIndex, position.ofReply, everything))
            << position.selector << " " << position.argumentIndex;
    // Index 2 is the reply part of the selector, not an object argument; on the reply side the
    // positions end at 1. Both are refused, as is an unknown selector.
    EXPECT_FALSE(interface.setClasses("acquireWithId:request:reply:", 2, false, everything));
    EXPECT_FALSE(interface.setClasses("acquireWithId:request:reply:", 2, true, everything));
    EXPECT_FALSE(interface.setClasses("noSuchRequest:", 0, false, everything));

    // The same swap that the declared classes refuse now decodes, which shows that the registered
    // sets took their place.
    WireMessage swapped = acquire();
    std::swap(swapped.arguments[0], swapped.arguments[1]);
    EXPECT_TRUE(decodeArguments(swapped, swapped.selector, false, interface, {}).ok());
    EXPECT_EQ(makeWallpaperExtensionInterface().methods().size(), 21u);
}

}  // namespace
}  // namespace orvane::platform::wallpaperkit
