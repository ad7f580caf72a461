// Thread ownership that the compiler checks: clang's thread-safety analysis
// (-Wthread-safety, an error in clang builds; see the top CMakeLists.txt)
// and a mutex, a scoped lock and condition waits it understands.
//
// A member guarded by a mutex is declared GUARDED_BY(that mutex); a function
// that must be called with it held is REQUIRES(it), one that takes it itself
// EXCLUDES(it). Reading or writing a guarded member without the lock, or
// calling such a function without it, is then a compile error under clang.
// For gcc (and any compiler without the analysis) the macros are empty.
//
// std::mutex and std::unique_lock are not annotated in libstdc++, so guarded
// state uses TMutex and TMutexLock below; TMutexLock waits on a
// std::condition_variable itself, since a wait gives the lock up and takes it
// back before it returns (held again, as far as the caller can tell).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
// For the few bodies the analysis cannot follow (the wrappers below).
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex that the analysis knows as a capability. Not copyable.
class CAPABILITY("mutex") TMutex {
public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { FMutex.lock(); }
    void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { FMutex.unlock(); }

private:
    friend class TMutexLock;
    std::mutex FMutex;
};

// Holds Mutex from construction to destruction (a std::unique_lock inside,
// for the waits). The mutex must outlive the lock.
class SCOPED_CAPABILITY TMutexLock {
public:
    explicit TMutexLock(TMutex& Mutex) ACQUIRE(Mutex) NO_THREAD_SAFETY_ANALYSIS : FLock(Mutex.FMutex) {}
    ~TMutexLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {}
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

    // Gives the mutex up until Wake is notified (or wakes spuriously) and
    // takes it back: the caller checks its condition again, in a loop.
    void Wait(std::condition_variable& Wake) { Wake.wait(FLock); }
    // The same, also ending at Due; false when Due has passed.
    template <typename TClock, typename TDuration>
    bool WaitUntil(std::condition_variable& Wake, const std::chrono::time_point<TClock, TDuration>& Due)
    {
        return Wake.wait_until(FLock, Due) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> FLock;
};
