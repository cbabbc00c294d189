#pragma once
// What differs between the compilers of the ports.

// printf-style format checks. mingw-w64's C++ runtime formats as GNU does
// (%zu, %lld), so its checks follow the GNU rules, not the Microsoft ones.
#if defined(__MINGW32__)
#define QV_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#else
#define QV_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#endif
