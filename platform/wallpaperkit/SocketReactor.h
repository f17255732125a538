#pragma once
// The threads that serve every connection and listener of the process: one Asio reactor run
// by a small fixed set of threads, started on first use, however many connections there are.
// A connection binds its work to a strand of its own, so its frames are handled one at a
// time and in order; nothing a connection does blocks a thread (sockets are non-blocking),
// and a failure inside one connection's work is that connection's alone: an exception that
// escapes it is reported and the thread goes on serving the others.
//
// Internal to platform/wallpaperkit: it brings in Asio, which stays out of the headers that
// the rest of the system includes.

#include <asio/io_context.hpp>

#include "common/Result.h"

namespace orvane::platform::wallpaperkit::SocketReactor {

inline constexpr unsigned kThreadCount = 4;

// The shared reactor. Threads that the system refuses to start (a per-user task limit) are
// tried again at the next call; an error only while not one thread runs.
Result<asio::io_context*> context();

// How many of the threads run.
unsigned runningThreads();

}  // namespace orvane::platform::wallpaperkit::SocketReactor
