// What the processor offers the vector paths. The C library's loader has already asked the
// processor at start; libgcc's __builtin_cpu_supports asks again, a dozen CPUID instructions
// in a constructor at every start, and on a virtual machine each one is an exit to the
// hypervisor (about 5 us here, 60-90 us in all: more than a display of 64 KiB takes to send).
#pragma once

#include <cstddef> // the C library's own headers, so __GLIBC__ is known

#if defined(__x86_64__) && defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// The header's inline functions are C and return _Bool, which clang's C++ does not know
// (GCC's does).
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
inline bool cpu_has_avx2()
{
    return CPU_FEATURE_ACTIVE(AVX2);
}
inline bool cpu_has_avx512bw()
{
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
}
inline bool cpu_has_avx512vbmi2()
{
    return cpu_has_avx512bw() && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
           CPU_FEATURE_ACTIVE(AVX512_VBMI2);
}
#elif defined(__x86_64__) && defined(__GNUC__)
inline bool cpu_has_avx2()
{
    return __builtin_cpu_supports("avx2");
}
inline bool cpu_has_avx512bw()
{
    return __builtin_cpu_supports("avx512bw");
}
inline bool cpu_has_avx512vbmi2()
{
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2");
}
#endif
