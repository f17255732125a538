#pragma once
// The threads that serve every connection and listener of the process: a small fixed set of
// Asio reactors, each run by one thread of its own and started on first use, however many
// connections there are. Each connection (and listener) is bound to one reactor, taken in
// turn, and to a strand of it, so its frames are handled one at a time and in order, on the
// thread that also waits for its socket: no hand-over between threads on the way of a
// request. Nothing a connection does blocks its thread (sockets are non-blocking), and a
// failure inside one connection's work is that connection's alone: an exception that
// escapes it is reported and the thread goes on serving the others.
//
// Internal to platform/wallpaperkit: it brings in Asio, which stays out of the headers that
// the rest of the system includes.

#include <asio/io_context.hpp>

#include "common/Result.h"

namespace orvane::platform::wallpaperkit::SocketReactor {

inline constexpr unsigned kThreadCount = 4;

// The reactor for the next connection. A thread that the system refuses to start (a per-user
// task limit) is tried again at the next call; an error only while not one runs.
Result<asio::io_context*> next();

}  // namespace orvane::platform::wallpaperkit::SocketReactor
