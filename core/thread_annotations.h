// Lock and ownership facts the compiler checks. Under clang with
// -Wthread-safety a field marked guarded by a lock may only be touched
// with that lock held, a function marked as requiring it only called so,
// and locks taken out of their declared order are refused. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define KEROVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KEROVA_THREAD_ANNOTATION(x)
#endif

#define KEROVA_CAPABILITY(x) KEROVA_THREAD_ANNOTATION(capability(x))
#define KEROVA_SCOPED_CAPABILITY KEROVA_THREAD_ANNOTATION(scoped_lockable)
#define KEROVA_GUARDED_BY(x) KEROVA_THREAD_ANNOTATION(guarded_by(x))
#define KEROVA_PT_GUARDED_BY(x) KEROVA_THREAD_ANNOTATION(pt_guarded_by(x))
#define KEROVA_ACQUIRED_BEFORE(...) KEROVA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KEROVA_ACQUIRED_AFTER(...) KEROVA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KEROVA_REQUIRES(...) KEROVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KEROVA_REQUIRES_SHARED(...) KEROVA_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define KEROVA_ACQUIRE(...) KEROVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KEROVA_ACQUIRE_SHARED(...) KEROVA_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define KEROVA_RELEASE(...) KEROVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KEROVA_RELEASE_SHARED(...) KEROVA_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define KEROVA_RELEASE_GENERIC(...) KEROVA_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define KEROVA_TRY_ACQUIRE(...) KEROVA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KEROVA_EXCLUDES(...) KEROVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KEROVA_ASSERT_CAPABILITY(x) KEROVA_THREAD_ANNOTATION(assert_capability(x))
#define KEROVA_RETURN_CAPABILITY(x) KEROVA_THREAD_ANNOTATION(lock_returned(x))
#define KEROVA_NO_THREAD_SAFETY_ANALYSIS KEROVA_THREAD_ANNOTATION(no_thread_safety_analysis)
