// Clang's thread-safety attributes, so the compiler checks which lock guards what: a member
// marked GUARDED_BY(mu_) read or written without mu_ held, a REQUIRES function called without
// it, a lock taken twice or left held, all fail the clang tree (-Wthread-safety). g++ has no
// such analysis: there every macro is empty.
#pragma once

#if defined(__clang__)
#define ZOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZOR_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (Mutex), and a type whose object holds one for its lifetime (MutexLock).
#define CAPABILITY(x) ZOR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZOR_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the lock held; PT_: the object it points to.
#define GUARDED_BY(x) ZOR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZOR_THREAD_ANNOTATION(pt_guarded_by(x))

// Locks taken in this order only.
#define ACQUIRED_BEFORE(...) ZOR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZOR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the lock (REQUIRES; _SHARED: at least for reading), or must not (EXCLUDES:
// the function takes it itself).
#define REQUIRES(...) ZOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZOR_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ZOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes, releases or tries to take the lock and returns holding it or not.
#define ACQUIRE(...) ZOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZOR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZOR_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZOR_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))

// Tells the analysis the lock is held where it cannot see it taken.
#define ASSERT_CAPABILITY(x) ZOR_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to this lock.
#define RETURN_CAPABILITY(x) ZOR_THREAD_ANNOTATION(lock_returned(x))

// A function the analysis cannot follow; each use says why beside it.
#define NO_THREAD_SAFETY_ANALYSIS ZOR_THREAD_ANNOTATION(no_thread_safety_analysis)
