#pragma once
// Which lock guards which state, written so that Clang's thread-safety analysis
// (-Wthread-safety) checks it at compile time: a field marked ORVANE_GUARDED_BY(lock) may only
// be touched while `lock` is held, a function marked ORVANE_REQUIRES(lock) only be called so.
// Other compilers see nothing of it. The standard library's mutexes carry no such marks, so
// guarded state uses the marked Mutex and RecursiveMutex below, held through MutexLock.

#include <mutex>

#if defined(__clang__)
#define ORVANE_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define ORVANE_THREAD_ANNOTATION(attribute)
#endif

#define ORVANE_CAPABILITY(name) ORVANE_THREAD_ANNOTATION(capability(name))
#define ORVANE_SCOPED_CAPABILITY ORVANE_THREAD_ANNOTATION(scoped_lockable)
#define ORVANE_GUARDED_BY(lock) ORVANE_THREAD_ANNOTATION(guarded_by(lock))
#define ORVANE_PT_GUARDED_BY(lock) ORVANE_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ORVANE_ACQUIRED_BEFORE(...) ORVANE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ORVANE_REQUIRES(...) ORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORVANE_EXCLUDES(...) ORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ORVANE_ACQUIRE(...) ORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORVANE_RELEASE(...) ORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORVANE_TRY_ACQUIRE(...) ORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ORVANE_RETURN_CAPABILITY(lock) ORVANE_THREAD_ANNOTATION(lock_returned(lock))

namespace orvane {

// A standard mutex that the analysis knows as a lock. It does not follow a thread into a second
// acquisition (it checks one function at a time), so a recursive lock is marked like any other.
template <typename Standard>
class ORVANE_CAPABILITY("mutex") MarkedMutex {
public:
    void lock() ORVANE_ACQUIRE() { mutex_.lock(); }
    void unlock() ORVANE_RELEASE() { mutex_.unlock(); }
    bool try_lock() ORVANE_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    Standard mutex_;
};

using Mutex = MarkedMutex<std::mutex>;
using RecursiveMutex = MarkedMutex<std::recursive_mutex>;

// Holds the lock for its scope.
template <typename Lock>
class ORVANE_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Lock& lock) ORVANE_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~MutexLock() ORVANE_RELEASE() { lock_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Lock& lock_;
};

}  // namespace orvane
