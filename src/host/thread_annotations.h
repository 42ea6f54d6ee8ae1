// Clang's thread-safety analysis: what a lock guards, said in the code and checked by the compiler
// (-Wthread-safety, on in every Clang build; see cmake/KolvaWarnings.cmake). Other compilers see
// the macros as nothing.
//
// std::mutex carries no annotation in libstdc++, so guarded data is guarded by host::Mutex, a
// std::mutex the analysis knows, taken with host::MutexLock.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KOLVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KOLVA_THREAD_ANNOTATION(x)
#endif

#define KOLVA_CAPABILITY(x) KOLVA_THREAD_ANNOTATION(capability(x))
#define KOLVA_SCOPED_CAPABILITY KOLVA_THREAD_ANNOTATION(scoped_lockable)
#define KOLVA_GUARDED_BY(x) KOLVA_THREAD_ANNOTATION(guarded_by(x))
#define KOLVA_PT_GUARDED_BY(x) KOLVA_THREAD_ANNOTATION(pt_guarded_by(x))
#define KOLVA_REQUIRES(...) KOLVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KOLVA_ACQUIRE(...) KOLVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KOLVA_RELEASE(...) KOLVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KOLVA_EXCLUDES(...) KOLVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KOLVA_RETURN_CAPABILITY(x) KOLVA_THREAD_ANNOTATION(lock_returned(x))

namespace kolva::host {

class KOLVA_CAPABILITY("mutex") Mutex {
  public:
    void lock() KOLVA_ACQUIRE() { m_.lock(); }
    void unlock() KOLVA_RELEASE() { m_.unlock(); }

  private:
    std::mutex m_;
};

class KOLVA_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& m) KOLVA_ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() KOLVA_RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_;
};

}  // namespace kolva::host
