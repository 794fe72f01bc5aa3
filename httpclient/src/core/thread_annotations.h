// Attributes for clang's thread-safety analysis (-Wthread-safety): which
// mutex guards a member, which functions take, give back or need a lock.
// Other compilers see nothing. The names follow clang's documentation.
#pragma once

#if defined(__clang__)
#define HTTPCLIENT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HTTPCLIENT_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(x) HTTPCLIENT_THREAD_ANNOTATION(capability(x))
// A class that holds a lock for its lifetime.
#define SCOPED_CAPABILITY HTTPCLIENT_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the lock held.
#define GUARDED_BY(x) HTTPCLIENT_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose pointee is read and written only with the lock held.
#define PT_GUARDED_BY(x) HTTPCLIENT_THREAD_ANNOTATION(pt_guarded_by(x))
// A function its caller must call with the lock held.
#define REQUIRES(...) HTTPCLIENT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function its caller must call with the lock held at least for reading.
#define REQUIRES_SHARED(...) HTTPCLIENT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function its caller must call without the lock (it takes the lock itself).
#define EXCLUDES(...) HTTPCLIENT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the lock and returns holding it.
#define ACQUIRE(...) HTTPCLIENT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The same for a lock held for reading, which others may hold at once.
#define ACQUIRE_SHARED(...) HTTPCLIENT_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// A function that takes the lock for reading if it can, and says whether it
// did by returning the first argument.
#define TRY_ACQUIRE_SHARED(...) \
  HTTPCLIENT_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// A function that gives back a lock its caller holds.
#define RELEASE(...) HTTPCLIENT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The same for a lock its caller holds for reading.
#define RELEASE_SHARED(...) HTTPCLIENT_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// A function after whose return the analysis takes the lock as held, for code
// that runs under a lock the analysis cannot see taken (a callback that a C
// library runs inside a call made with the lock held); say why where used.
#define ASSERT_CAPABILITY(x) HTTPCLIENT_THREAD_ANNOTATION(assert_capability(x))
// A function that returns the lock guarding something.
#define RETURN_CAPABILITY(x) HTTPCLIENT_THREAD_ANNOTATION(lock_returned(x))
// A function the analysis does not look into; say why wherever it is used.
#define NO_THREAD_SAFETY_ANALYSIS HTTPCLIENT_THREAD_ANNOTATION(no_thread_safety_analysis)
