/*
 * Connects both ends of the wallpaper extension's socket protocol inside one process and checks
 * requests, replies, callbacks, passed descriptors, peer identity and the refusal of bad messages.
 * A test sets a handler on the fixture's Extension, connects an ExtensionClient or a raw socket to
 * its path, and then watches the outcome. Handlers run on the connections' threads, so results
 * come back through Mailbox objects that wait with a time limit. The handler must be in place
 * before the first client connects. The Listener tests at the end work without the fixture and
 * look at the socket file, its folder and the limit on connections.
 */
#include "platform/wallpaperkit/Connection.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/BinaryPlist.h"
#include "platform/wallpaperkit/ExtensionClient.h"
#include "platform/wallpaperkit/Listener.h"
#include "platform/wallpaperkit/SocketIo.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"
#include "platform/wallpaperkit/WireMessage.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::platform::wallpaperkit {
namespace {

using namespace std::chrono_literals;

using test::TemporaryFolder;

// Values handed over from the connection's threads, waited for with a bound.
template <typename T>
class Mailbox {
public:
    void put(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        ready_.notify_all();
    }
    // Returns the oldest value, or nothing once the time is up, so a missing event fails a test
    // instead of hanging it. The condition is checked before waiting, so a value put in earlier is
    // found at once, and a timeout of 0 ms merely polls.
    std::optional<T> take(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
    // Counts what has arrived so far and not been taken. A zero proves something only after an
    // event that would have come later than the value looked for.
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

using Reply = Result<std::vector<ReflectedValue>>;

// Makes a new random id at each call, so two calls never stand for the same wallpaper.
ReflectedValue wallpaperID() {
    return ReflectedValue::object("WallpaperIDXPC", {property("uuid", ReflectedValue::uuid(Uuid::random()))});
}

// Built from fixed values, so a second call gives an equal request; the handler in the first test
// compares what it received with a fresh one.
ReflectedValue creationRequest() {
    return ReflectedValue::object(
        "WallpaperCreationRequestXPC",
        {property("destination",
                  ReflectedValue::structure("Destination", {property("size", ReflectedValue::size(1512, 982)),
                                                            property("scaleFactor", ReflectedValue::real(2)),
                                                            property("directDisplayID", ReflectedValue::uint32(1))})),
         property("isPreview", ReflectedValue::boolean(false))});
}

ReflectedValue remoteContext(std::uint32_t id) {
    return ReflectedValue::object("WallpaperRemoteContextXPC", {property("box", ReflectedValue::uint32(id))});
}

// The extension's end: a listener whose connections serve the extension's protocol with
// the handler the test gives. What the connections' handlers touch is shared with them, so
// a connection that outlives the test never reaches into a destroyed fixture.
struct ExtensionProbes {
    // Read on the connections' threads without the mutex, so a test assigns it before it connects
    // a client and leaves it alone afterwards.
    std::function<void(const Connection&, IncomingRequest)> handler;
    std::atomic<bool> refuse{false};
    Mailbox<Connection> accepted;
    // The selector of each request is noted before the test's handler runs, so an empty mailbox
    // means that the connection let no request through.
    Mailbox<std::string> requests;
    Mailbox<bool> invalidations;
    Mailbox<std::string> protocolErrors;
    // Guards only the list of connections below; the mailboxes lock for themselves and the flag is
    // atomic.
    std::mutex mutex;
    std::vector<Connection> all;
};

class Extension {
public:
    explicit Extension(const std::filesystem::path& socket) : socketPath(socket) {}
    // The listener goes first so that no further connection is accepted while the list is emptied.
    // The list is swapped out under the lock and the connections are invalidated after it is
    // released, so no handler set off by that runs with the mutex held.
    ~Extension() {
        listener.reset();
        std::vector<Connection> connections;
        {
            std::lock_guard lock(probes->mutex);
            connections.swap(probes->all);
        }
        for (auto& connection : connections) connection.invalidate();
    }

    // Returns nothing because ASSERT_TRUE can only be used in such a function. When it fails it
    // leaves just this function, so the caller has to check the listener itself.
    void start() {
        auto listening = Listener::listen(socketPath, [probes = probes](Connection connection) {
            // Returning false turns the connection down before anything is set up on it.
            if (probes->refuse) return false;
            // Interfaces and handlers are all set before resume(), so the first message already
            // finds them in place.
            connection.setExportedInterface(makeWallpaperExtensionInterface());
            connection.setRemoteInterface(makeWallpaperExtensionProxyInterface());
            connection.setExportedHandler([probes, connection](IncomingRequest request) {
                probes->requests.put(request.selector);
                if (probes->handler) probes->handler(connection, std::move(request));
            });
            connection.setInvalidationHandler([probes] { probes->invalidations.put(true); });
            connection.setProtocolErrorHandler(
                [probes](const Error& error) { probes->protocolErrors.put(error.message); });
            {
                // Listed before it is resumed, so the destructor also finds a connection whose
                // first request is still being served.
                std::lock_guard lock(probes->mutex);
                probes->all.push_back(connection);
            }
            connection.resume();
            // Announced last, so a test that takes a connection from this mailbox gets one that is
            // set up and running.
            probes->accepted.put(connection);
            return true;
        });
        ASSERT_TRUE(listening.ok()) << listening.error().message;
        listener = std::move(listening).value();
    }

    std::filesystem::path socketPath;
    std::shared_ptr<ExtensionProbes> probes = std::make_shared<ExtensionProbes>();
    std::unique_ptr<Listener> listener;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        extension.start();
        // An assertion that fails inside start() does not stop SetUp, so the listener is checked
        // again before a test can use it.
        ASSERT_NE(extension.listener, nullptr);
    }

    // Declared before the extension, which needs its path. Destruction runs the other way, so the
    // listener is gone before its folder is removed.
    TemporaryFolder folder;
    Extension extension{folder.path() / "run" / "wallpaper-extension.sock"};
};

TEST_F(ConnectionTest, RequestsReachTheHandlerAndRepliesComeBack) {
    extension.probes->handler = [](const Connection&, IncomingRequest request) {
        if (request.selector == "acquireWithId:request:reply:") {
            // Argument 0 is the wallpaper's id and argument 1 the request. Comparing the whole
            // value shows that nested structures, numbers and flags survive the wire.
            EXPECT_EQ(request.arguments.at(1), creationRequest());
            // The selector names one reply, but that reply carries two values: the result and, in
            // second place, null where nothing went wrong.
            request.reply.reply({remoteContext(77), ReflectedValue::null()});
        } else if (request.selector == "isChoiceDownloadedWith:reply:") {
            request.reply.reply({ReflectedValue::boolean(true), ReflectedValue::null()});
        }
    };
    auto client = ExtensionClient::connect(extension.socketPath);
    ASSERT_TRUE(client.ok()) << client.error().message;

    auto acquired = client->call("acquireWithId:request:reply:", {wallpaperID(), creationRequest()});
    ASSERT_TRUE(acquired.ok()) << acquired.error().message;
    EXPECT_EQ(*acquired, (std::vector<ReflectedValue>{remoteContext(77), ReflectedValue::null()}));

    auto downloaded =
        client->call("isChoiceDownloadedWith:reply:", {ReflectedValue::object("WallpaperChoiceIDXPC", {})});
    ASSERT_TRUE(downloaded.ok());
    EXPECT_EQ(downloaded->at(0), ReflectedValue::boolean(true));
}

TEST_F(ConnectionTest, BothEndsKnowTheirPeer) {
    auto client = ExtensionClient::connect(extension.socketPath);
    ASSERT_TRUE(client.ok());
    auto accepted = extension.probes->accepted.take();
    ASSERT_TRUE(accepted.has_value());

    const PeerIdentity peer = accepted->peer();
    // Both ends live in this process, so the peer that each of them reports must be the test
    // itself.
    EXPECT_EQ(accepted->processIdentifier(), ::getpid());
    EXPECT_EQ(peer.uid, ::geteuid());
    EXPECT_EQ(peer.gid, ::getegid());
    EXPECT_EQ(auditTokenField(peer.auditToken, AuditTokenField::ProcessId), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(auditTokenField(peer.auditToken, AuditTokenField::EffectiveUser), ::geteuid());
    EXPECT_EQ(auditTokenField(peer.auditToken, AuditTokenField::Session), static_cast<std::uint32_t>(::getsid(0)));
    EXPECT_NE(auditTokenField(peer.auditToken, AuditTokenField::ProcessVersion), 0u);
    // The token can be asked for directly or as part of the peer's identity, and both ways must
    // give the same one.
    EXPECT_EQ(accepted->auditToken(), peer.auditToken);
    ASSERT_TRUE(peer.executable.has_value());
    // The link in /proc is resolved first, because the peer's executable is given as a real path.
    EXPECT_EQ(*peer.executable, std::filesystem::canonical("/proc/self/exe"));
    ASSERT_TRUE(peer.executableDescriptor);
    struct stat viaDescriptor {
    }, viaPath{};
    ASSERT_EQ(::fstat(peer.executableDescriptor->get(), &viaDescriptor), 0);
    ASSERT_EQ(::stat("/proc/self/exe", &viaPath), 0);
    // The same inode shows that the descriptor is open on the running executable itself, not
    // merely on something with a matching name.
    EXPECT_EQ(viaDescriptor.st_ino, viaPath.st_ino);

    EXPECT_EQ(client->connection().processIdentifier(), ::getpid());
}

TEST(Connection, APeerWithoutCredentialsHasNoIdentity) {
    // A socket with no peer: the kernel has no credentials to give.
    auto connection = Connection::adopt(FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    ASSERT_TRUE(connection) << connection.error().message;
    // Adopting the socket works all the same; what is missing shows up as no token, process id -1
    // and no executable.
    EXPECT_EQ(connection->auditToken(), std::nullopt);
    EXPECT_EQ(connection->processIdentifier(), -1);
    EXPECT_FALSE(connection->peer().executable.has_value());
    connection->invalidate();
}

TEST_F(ConnectionTest, EveryRequestIsAnsweredExactlyOnce) {
    extension.probes->handler = [](const Connection&, IncomingRequest request) {
        if (request.selector == "updateWithId:request:reply:") {
            // The first reply is sent and says so; the second returns false and puts nothing on
            // the wire.
            EXPECT_TRUE(request.reply.reply({ReflectedValue::null()}));
            EXPECT_FALSE(request.reply.reply({ReflectedValue::null()})) << "a second reply is not sent";
        } else if (request.selector == "invalidateWithId:reply:") {
            // Wrong number of reply arguments: the sender hears of an abandoned reply.
            EXPECT_FALSE(request.reply.reply({ReflectedValue::null(), ReflectedValue::null()}));
        }
        // Anything else: the reply is dropped unanswered.
    };
    auto client = ExtensionClient::connect(extension.socketPath);
    ASSERT_TRUE(client.ok());

    std::atomic<int> updateReplies{0};
    client->send("updateWithId:request:reply:",
                 {wallpaperID(), ReflectedValue::object("WallpaperUpdateRequestXPC", {})}, [&](Reply reply) {
                     EXPECT_TRUE(reply.ok());
                     ++updateReplies;
                 });
    // The handler has no branch for this selector, so the last copy of the reply sender goes away
    // unused. The caller is told at that point and does not wait for ever.
    auto dropped = client->call("snapshotWithId:reply:", {wallpaperID()});
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().code, static_cast<int>(ConnectionErrorCode::Abandoned));
    auto miscounted = client->call("invalidateWithId:reply:", {wallpaperID()});
    ASSERT_FALSE(miscounted.ok());
    // A reply with two values where the method takes one is not sent, and the request then ends
    // like one that was never answered.
    EXPECT_EQ(miscounted.error().code, static_cast<int>(ConnectionErrorCode::Abandoned));
    // Replies arrive in order, so the update's single reply is in by now.
    EXPECT_EQ(updateReplies.load(), 1);
    // None of these slips is a protocol violation on the wire, so the connection stays in use.
    EXPECT_TRUE(client->connection().isValid());
}

TEST_F(ConnectionTest, RequestsThatDoNotFitTheProtocolAreNotSent) {
    auto client = ExtensionClient::connect(extension.socketPath);
    ASSERT_TRUE(client.ok());
    struct Case {
        const char* selector;
        std::vector<ReflectedValue> arguments;
    };
    // A selector the protocol does not have, a missing argument, and a descriptor where an id
    // object belongs.
    const Case cases[] = {
        {"acquireWithId:reply:", {wallpaperID()}},
        {"invalidateWithId:reply:", {}},
        {"invalidateWithId:reply:", {ReflectedValue::descriptor(std::make_shared<FileDescriptor>())}},
    };
    for (const auto& c : cases) {
        auto reply = client->call(c.selector, c.arguments);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().code, static_cast<int>(ConnectionErrorCode::BadRequest)) << c.selector;
    }
    // The calls failed on the client's side, so the extension never saw them.
    EXPECT_EQ(extension.probes->requests.size(), 0u);
    EXPECT_TRUE(client->connection().isValid());
}

TEST_F(ConnectionTest, PendingRepliesFailWhenThePeerGoesAndTheClientConnectsAgain) {
    // Keeps the reply sender alive. If it were dropped, the request would end as abandoned, and
    // the loss of the connection would not be what is tested.
    Mailbox<ReplySender> held;
    extension.probes->handler = [&](const Connection&, IncomingRequest request) {
        if (request.selector == "snapshotWithId:reply:") {
            held.put(request.reply);
        } else {
            request.reply.reply({ReflectedValue::null()});
        }
    };
    Mailbox<bool> interruptions;
    ExtensionClient::Options options;
    options.interruptionHandler = [&] { interruptions.put(true); };
    auto client = ExtensionClient::connect(extension.socketPath, options);
    ASSERT_TRUE(client.ok());

    Mailbox<Reply> replies;
    client->send("snapshotWithId:reply:", {wallpaperID()}, [&](Reply reply) { replies.put(std::move(reply)); });
    // Held unanswered until the connection goes.
    auto unanswered = held.take();
    ASSERT_TRUE(unanswered.has_value());
    auto first = extension.probes->accepted.take();
    ASSERT_TRUE(first.has_value());
    // Closed from the extension's side while the reply is still owed.
    first->invalidate();
    ASSERT_TRUE(extension.probes->invalidations.take().has_value());

    auto failed = replies.take();
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->ok());
    // Interrupted tells the caller that the connection went away, as distinct from Abandoned,
    // where the handler let go of the reply.
    EXPECT_EQ(failed->error().code, static_cast<int>(ConnectionErrorCode::Interrupted));
    EXPECT_TRUE(interruptions.take().has_value());
    // The failure was taken above, so nothing left here means that the callback did not run a
    // second time.
    EXPECT_EQ(replies.size(), 0u);

    // The next request connects again.
    auto again = client->call("invalidateWithId:reply:", {wallpaperID()});
    ASSERT_TRUE(again.ok()) << again.error().message;
    auto second = extension.probes->accepted.take();
    ASSERT_TRUE(second.has_value());
    // The same client object now speaks over a new connection, which the extension accepted
    // separately.
    EXPECT_FALSE(*second == *first);
    client->invalidate();
}

TEST_F(ConnectionTest, TheExtensionCallsTheHostBack) {
    extension.probes->handler = [](const Connection& connection, IncomingRequest request) {
        RemoteProxy proxy = connection.remoteProxy();
        // The proxy stands for the other end, so it conforms to the protocol the host serves and
        // not to the one the extension serves.
        ASSERT_TRUE(proxy.conformsTo(kWallpaperExtensionProxyProtocolName));
        EXPECT_FALSE(proxy.conformsTo(kWallpaperExtensionProtocolName));
        // Answered only once the host has answered the callback.
        proxy.send("invalidateSnapshotsWithReply:", {}, [reply = request.reply](Reply answer) {
            EXPECT_TRUE(answer.ok());
            reply.reply({ReflectedValue::null()});
        });
    };
    std::atomic<int> invalidations{0};
    ExtensionClient::Options options;
    // The host's side of the callback. It runs while the test's own thread is still blocked in
    // call(), so callbacks have to be served on another thread or the two ends would wait for each
    // other.
    options.callbackHandler = [&](IncomingRequest request) {
        EXPECT_EQ(request.selector, "invalidateSnapshotsWithReply:");
        ++invalidations;
        request.reply.reply({ReflectedValue::null()});
    };
    auto client = ExtensionClient::connect(extension.socketPath, options);
    ASSERT_TRUE(client.ok());
    auto removed = client->call("removeChoiceRequestWithChoiceRequest:reply:",
                                {ReflectedValue::object("WallpaperExtensionChoiceRequestXPC", {})});
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    // Safe to read at once: the extension answers the outer call only after the host has answered
    // the callback, which counts before it replies.
    EXPECT_EQ(invalidations.load(), 1);
    client->invalidate();
}

TEST_F(ConnectionTest, DescriptorsTravelWithTheReply) {
    extension.probes->handler = [](const Connection&, IncomingRequest request) {
        // A file in memory without a path, so the receiver can get at its content only through the
        // descriptor that is passed.
        FileDescriptor surface(::memfd_create("surface", MFD_CLOEXEC));
        ASSERT_TRUE(surface.valid());
        ASSERT_EQ(::write(surface.get(), "frame 7", 7), 7);
        // A descriptor has a single owner and cannot be copied, so the value holds it through a
        // shared pointer and it stays open as long as some copy of the value needs it.
        auto shared = std::make_shared<const FileDescriptor>(std::move(surface));
        request.reply.reply(
            {ReflectedValue::object("WallpaperSnapshotXPC", {property("surface", ReflectedValue::descriptor(shared))}),
             ReflectedValue::null()});
    };
    auto client = ExtensionClient::connect(extension.socketPath);
    ASSERT_TRUE(client.ok());
    // Repeated so that each reply must bring a descriptor of its own, matched to the right
    // message.
    for (int round = 0; round < 3; ++round) {
        auto snapshot = client->call("snapshotWithId:reply:", {wallpaperID()});
        ASSERT_TRUE(snapshot.ok()) << snapshot.error().message;
        const auto* object = snapshot->at(0).asObject();
        ASSERT_NE(object, nullptr);
        const auto* received = object->properties.at(0).value.asDescriptor();
        ASSERT_NE(received, nullptr);
        // Seven bytes of text and a final zero, which the initializer provides.
        char text[8] = {};
        // Reads from a given position because a passed descriptor shares its file offset with the
        // sender's, and the sender's write left that at 7; a plain read would find the end.
        ASSERT_EQ(::pread(received->descriptor->get(), text, 7, 0), 7);
        EXPECT_STREQ(text, "frame 7");
    }
}

// A named sequence of raw bytes, frame header included, that the extension must reject.
struct Violation {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// Encodes a message and puts the frame header in front, so a test can send it over a bare socket.
std::vector<std::uint8_t> frameOf(const plist::Value& root) {
    auto body = plist::writeBinary(root);
    EXPECT_TRUE(body.ok());
    return frameBytes(*body);
}

// Builds a request by hand, without the checks the client would make. The id may be 1 each time
// because each case has its own connection, and the one-way mark is written only when asked for.
plist::Value request(const char* selector, plist::Array arguments, bool oneWay = false) {
    plist::Dictionary root{{"kind", "request"}, {"id", 1}, {"selector", selector}, {"arguments", std::move(arguments)}};
    if (oneWay) root.set("oneway", true);
    return root;
}

// For values without descriptors only: whatever the encoder collects in the list is dropped here
// and would not be sent.
plist::Value encoded(const ReflectedValue& value) {
    OutgoingDescriptors none;
    return encodeReflectedValue(value, none);
}

TEST_F(ConnectionTest, ProtocolViolationsCloseTheConnectionWithAReason) {
    // A frame starts with its length in four bytes, highest first: 00 00 00 05 announces the five
    // letters of "hello". 01 00 00 01 announces 16777217 bytes, and the header alone is enough for
    // a refusal. The later cases are well-formed frames whose content breaks a rule of the
    // protocol.
    const Violation cases[] = {
        {"frame above the limit", {0x01, 0x00, 0x00, 0x01}},
        {"malformed property list", {0x00, 0x00, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}},
        {"message without a kind", frameOf(plist::Dictionary{{"id", 1}})},
        {"unknown selector", frameOf(request("launchMissilesWithReply:", {}))},
        {"wrong argument count", frameOf(request("invalidateWithId:reply:", {}))},
        {"refused class", frameOf(request("invalidateWithId:reply:", {encoded(creationRequest())}))},
        {"one-way request of a method with a reply",
         frameOf(request("invalidateWithId:reply:", {encoded(wallpaperID())}, true))},
        {"reply nobody asked for",
         frameOf(plist::Dictionary{{"kind", "reply"}, {"id", 99}, {"arguments", plist::Array{}}})},
        {"descriptors announced but not sent",
         frameOf(plist::Dictionary{{"kind", "request"},
                                   {"id", 1},
                                   {"selector", "invalidateWithId:reply:"},
                                   {"arguments", plist::Array{encoded(wallpaperID())}},
                                   {"descriptors", 1}})},
    };
    for (const auto& c : cases) {
        // A bare socket takes the place of ExtensionClient, which would refuse to send most of
        // these. Each case gets a new one, since the case before ended with a closed connection.
        auto socket = connectUnixSocket(extension.socketPath);
        ASSERT_TRUE(socket.ok());
        ASSERT_TRUE(writeFrame(socket->get(), c.bytes, {}).ok());
        // Waiting for the reason and then for the invalidation uses up one of each per case, so
        // nothing is left over to satisfy the next case.
        auto reason = extension.probes->protocolErrors.take();
        ASSERT_TRUE(reason.has_value()) << c.name;
        EXPECT_FALSE(reason->empty());
        EXPECT_TRUE(extension.probes->invalidations.take().has_value()) << c.name;
        char byte;
        // A read of 0 bytes is the end of the stream; it would block if the connection were still
        // open.
        EXPECT_EQ(::read(socket->get(), &byte, 1), 0) << c.name << ": the extension closed its end";
    }
    EXPECT_EQ(extension.probes->requests.size(), 0u) << "no violating request reached the handler";
}

TEST_F(ConnectionTest, BytesFromAnotherProcessThanTheOneThatConnectedAreRefused) {
    auto socket = connectUnixSocket(extension.socketPath);
    ASSERT_TRUE(socket.ok());
    // Waits until the extension has accepted, so the connection belongs to this process before
    // another one writes on it.
    ASSERT_TRUE(extension.probes->accepted.take().has_value());
    // A child shares the socket and sends a well-formed request on it.
    const auto frame = frameOf(request("invalidateWithId:reply:", {encoded(wallpaperID())}));
    const pid_t child = ::fork();
    // The frame is already encoded, which leaves the child little but the write; after a fork in a
    // process with several threads only the calling one goes on in the child. _exit ends it
    // without running the parent's cleanup a second time.
    if (child == 0) ::_exit(writeFrame(socket->get(), frame, {}).ok() ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A status of 0 means that the write itself succeeded, so the refusal comes from the receiving
    // end.
    ASSERT_EQ(status, 0);
    auto reason = extension.probes->protocolErrors.take();
    ASSERT_TRUE(reason.has_value());
    // The reason names both processes, the one that wrote and the one that connected.
    EXPECT_NE(reason->find("bytes sent by process " + std::to_string(child) + ", not by process " +
                           std::to_string(::getpid())),
              std::string::npos)
        << *reason;
    EXPECT_EQ(extension.probes->requests.size(), 0u);
}

TEST_F(ConnectionTest, AHandlerThatThrowsEndsOnlyItsOwnConnection) {
    extension.probes->handler = [](const Connection&, IncomingRequest request) {
        // The exception leaves the handler on a connection's thread. It has to be caught there,
        // because one that escapes a thread ends the whole process.
        if (request.selector == "snapshotWithId:reply:") throw std::runtime_error("a fault in the handler");
        request.reply.reply({ReflectedValue::null()});
    };
    auto failing = ExtensionClient::connect(extension.socketPath);
    auto healthy = ExtensionClient::connect(extension.socketPath);
    ASSERT_TRUE(failing.ok() && healthy.ok());
    // The caller gets an error and does not wait for a reply that cannot come any more.
    EXPECT_FALSE(failing->call("snapshotWithId:reply:", {wallpaperID()}).ok());
    auto reason = extension.probes->protocolErrors.take();
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("a fault in the handler"), std::string::npos) << *reason;
    // The second client was connected before the fault, so its success shows that neither its
    // connection nor the extension was harmed.
    auto served = healthy->call("invalidateWithId:reply:", {wallpaperID()});
    EXPECT_TRUE(served.ok()) << served.error().message;
    failing->invalidate();
    healthy->invalidate();
}

TEST_F(ConnectionTest, ARefusedReplyFailsItsRequestAndClosesTheConnection) {
    extension.probes->handler = [](const Connection&, IncomingRequest request) {
        // A snapshot reply position does not admit a remote context.
        request.reply.reply({remoteContext(1), ReflectedValue::null()});
    };
    Mailbox<std::string> errors;
    ExtensionClient::Options options;
    options.protocolErrorHandler = [&](const Error& error) { errors.put(error.message); };
    auto client = ExtensionClient::connect(extension.socketPath, options);
    ASSERT_TRUE(client.ok());
    auto snapshot = client->call("snapshotWithId:reply:", {wallpaperID()});
    ASSERT_FALSE(snapshot.ok());
    // The message arrived but its content was not admitted, which has a code of its own beside
    // Abandoned and Interrupted.
    EXPECT_EQ(snapshot.error().code, static_cast<int>(ConnectionErrorCode::Refused));
    auto reason = errors.take();
    ASSERT_TRUE(reason.has_value());
    // The reason names the class that was not allowed in this position.
    EXPECT_NE(reason->find("WallpaperRemoteContextXPC"), std::string::npos) << *reason;
    // The receiving end treats such a reply as a violation and closes the connection, just as the
    // extension does with a bad request.
    EXPECT_FALSE(client->connection().isValid());
    client->invalidate();
}

TEST_F(ConnectionTest, ARefusedConnectionIsClosedAtOnce) {
    extension.probes->refuse = true;
    auto client = ExtensionClient::connect(extension.socketPath);
    // Connecting still succeeds, because the kernel completes it before the listener's callback
    // decides; the refusal shows up at the first request.
    ASSERT_TRUE(client.ok());
    auto reply = client->call("invalidateWithId:reply:", {wallpaperID()});
    ASSERT_FALSE(reply.ok());
    // Only some error is asked for, not a certain code.
    EXPECT_NE(reply.error().code, 0) << "the refusal is noticed, not waited out";
}

TEST(Listener, SocketAndFolderAreTheUsersOnly) {
    TemporaryFolder folder;
    const auto socketPath = folder.path() / "orvane" / "extension.sock";
    auto listener = Listener::listen(socketPath, [](Connection) { return false; });
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    struct stat info {};
    ASSERT_EQ(::stat(socketPath.parent_path().c_str(), &info), 0);
    // The listener made this folder itself and gives access to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // lstat does not follow links, so this looks at the entry itself and proves it to be a socket.
    ASSERT_EQ(::lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second listener finds the path in use.
    auto second = Listener::listen(socketPath, [](Connection) { return false; });
    EXPECT_FALSE(second.ok());

    // Destroys the listener, which takes its socket file away so that the path is free again.
    listener->reset();
    EXPECT_FALSE(std::filesystem::exists(socketPath)) << "stopping removes the socket";
}

TEST(Listener, ConnectionsBeyondTheMostAllowedAreClosedAndReported) {
    TemporaryFolder folder;
    Mailbox<std::size_t> refusals;
    // Shared with the listener's callback, and it holds the accepted connections, so they stay
    // open while the limit is tested.
    auto kept = std::make_shared<Mailbox<Connection>>();
    Listener::Options options;
    options.maximumConnections = 2;
    options.onRefused = [&](std::size_t open) { refusals.put(open); };
    auto listener = Listener::listen(
        folder.path() / "extension.sock",
        [kept](Connection connection) {
            connection.setExportedInterface(makeWallpaperExtensionInterface());
            connection.setRemoteInterface(makeWallpaperExtensionProxyInterface());
            connection.resume();
            kept->put(connection);
            return true;
        },
        options);
    ASSERT_TRUE(listener.ok()) << listener.error().message;
    auto first = connectUnixSocket((*listener)->path());
    auto second = connectUnixSocket((*listener)->path());
    ASSERT_TRUE(first.ok() && second.ok());
    // Waits until both have been accepted, so that the limit of two is really reached before the
    // third one connects.
    ASSERT_TRUE(kept->take() && kept->take());

    auto third = connectUnixSocket((*listener)->path());
    ASSERT_TRUE(third.ok());
    char byte;
    EXPECT_EQ(::read(third->get(), &byte, 1), 0) << "closed at once";
    // The callback gets the number of connections open at that moment, which does not include the
    // one turned away.
    EXPECT_EQ(refusals.take(), std::optional<std::size_t>(2));
    EXPECT_EQ((*listener)->openConnections(), 2u);

    // A closed connection makes room for the next.
    first->reset();
    // The closed socket is noticed on another thread, so the count falls a little later; this
    // looks up to 1000 times, 1 ms apart.
    for (int i = 0; i < 1000 && (*listener)->openConnections() > 1; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ((*listener)->openConnections(), 1u);
    auto fourth = connectUnixSocket((*listener)->path());
    ASSERT_TRUE(fourth.ok());
    EXPECT_TRUE(kept->take().has_value());
    // The one refusal was taken above, so an empty mailbox means that the fourth connection was
    // not turned away.
    EXPECT_EQ(refusals.size(), 0u);
    (*listener)->stop();
    while (auto connection = kept->take(0ms)) connection->invalidate();
}

TEST(Listener, RemovesAStaleSocketButNothingElse) {
    TemporaryFolder folder;
    const auto socketPath = folder.path() / "extension.sock";
    ::chmod(folder.path().c_str(), 0700);
    {
        // A socket bound and closed without being removed, as after a crash.
        FileDescriptor stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_storage address{};
        unsigned length = 0;
        ASSERT_TRUE(unixSocketAddress(socketPath, &address, length));
        // Binding creates the file, and closing the descriptor does not remove it. What stays
        // behind is a socket that nobody listens on.
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    }
    auto listener = Listener::listen(socketPath, [](Connection) { return false; });
    EXPECT_TRUE(listener.ok()) << (listener.ok() ? "" : listener.error().message);
    // Replaces the listener with an error, which destroys it before the next part of the test.
    listener = Error{};

    const auto filePath = folder.path() / "not-a-socket";
    { std::ofstream(filePath) << "keep me"; }
    // The path holds a regular file, so listening must fail and leave the file where it is.
    auto onFile = Listener::listen(filePath, [](Connection) { return false; });
    EXPECT_FALSE(onFile.ok());
    EXPECT_TRUE(std::filesystem::exists(filePath));
}

TEST(Listener, RefusesAFolderOthersMayWriteOrDoNotOwn) {
    TemporaryFolder folder;
    const auto shared = folder.path() / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // The mode given to mkdir is cut down by the process's umask, so the group's write permission
    // is set in a separate step.
    ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
    EXPECT_FALSE(Listener::listen(shared / "s.sock", [](Connection) { return false; }).ok());

    const auto link = folder.path() / "link";
    // The link leads to a folder that the user does own, so the refusal is about the link and not
    // about its target.
    std::filesystem::create_directory_symlink(folder.path(), link);
    EXPECT_FALSE(prepareSocketFolder(link).ok()) << "a symbolic link is not the user's folder";

    // Only root may give a folder to another user, so this part is left out in an ordinary run.
    if (::geteuid() == 0) {
        const auto foreign = folder.path() / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(prepareSocketFolder(foreign).ok());
    }
}

}  // namespace
}  // namespace orvane::platform::wallpaperkit
