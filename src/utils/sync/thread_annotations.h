#pragma once

// Clang's thread-safety attributes, so that the compiler checks what the comments say
// about locks: which mutex guards a field, which a function needs held or takes. Other
// compilers see nothing. The build with -Wthread-safety (make test-locks) turns a
// broken promise into an error.

#if defined(__clang__)
#define MORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MORVANE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) MORVANE_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY MORVANE_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only while the named mutex is held.
#define GUARDED_BY(x) MORVANE_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read and written only while the named mutex is held.
#define PT_GUARDED_BY(x) MORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
// A mutex that is always taken before (or after) the named ones, never the other way.
#define ACQUIRED_BEFORE(...) MORVANE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) MORVANE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function the caller must call with the named mutexes held.
#define REQUIRES(...) MORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function the caller must not call with the named mutexes held (it takes them).
#define EXCLUDES(...) MORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the named mutexes (this object when none is named) and returns
// with them held.
#define ACQUIRE(...) MORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that releases the named mutexes (this object when none is named).
#define RELEASE(...) MORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function the caller must call with the named mutexes held, on either side.
#define REQUIRES_SHARED(...) MORVANE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function that takes (or releases) the shared side of the named mutexes.
#define ACQUIRE_SHARED(...) MORVANE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) MORVANE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// A function that returns only when the named mutex is held by the calling thread.
#define ASSERT_CAPABILITY(x) MORVANE_THREAD_ANNOTATION(assert_capability(x))
// A function that returns only when the calling thread holds the named mutex, either side.
#define ASSERT_SHARED_CAPABILITY(x) MORVANE_THREAD_ANNOTATION(assert_shared_capability(x))
// A function that returns a reference to the named mutex.
#define RETURN_CAPABILITY(x) MORVANE_THREAD_ANNOTATION(lock_returned(x))
// Leaves a function out of the analysis: for the few places whose locking depends on
// data (a command's lock set) rather than on names.
#define NO_THREAD_SAFETY_ANALYSIS MORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
