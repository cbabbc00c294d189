#pragma once
// What differs between the compilers of the ports.

// printf-style format checks. mingw-w64's C++ runtime formats as GNU does
// (%zu, %lld), so its checks follow the GNU rules, not the Microsoft ones.
#if defined(__MINGW32__)
#define QV_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#else
#define QV_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#endif

// Clang's thread-safety analysis (-Wthread-safety, QV_THREAD_SAFETY): which
// lock guards which member, which functions need or take a lock. Nothing for
// other compilers.
#if defined(__clang__)
#define QV_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QV_THREAD_ATTRIBUTE(x)
#endif
#define QV_CAPABILITY(x) QV_THREAD_ATTRIBUTE(capability(x))
#define QV_SCOPED_CAPABILITY QV_THREAD_ATTRIBUTE(scoped_lockable)
#define QV_GUARDED_BY(x) QV_THREAD_ATTRIBUTE(guarded_by(x))
#define QV_ACQUIRE(...) QV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define QV_REQUIRES(...) QV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define QV_EXCLUDES(...) QV_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define QV_RETURN_CAPABILITY(x) QV_THREAD_ATTRIBUTE(lock_returned(x))
// For the few primitives that hand a lock over in ways the analysis cannot
// follow (a condition's wait releases and retakes its mutex).
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ATTRIBUTE(no_thread_safety_analysis)
