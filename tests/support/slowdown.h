#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

// Whether this Windows program runs under Wine, not on Windows itself.
inline bool underWine()
{
#ifdef _WIN32
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
#else
    return false;
#endif
}

// How many times longer a test run may take than a plain one here: in the sanitized
// build (scripts/test's build-asan/) every allocation is tracked, and under Wine every
// system call takes a detour through Wine's server. Bounds on elapsed time stretch by
// this much.
inline int testSlowdown()
{
#if defined(__SANITIZE_ADDRESS__)
    return 4;
#else
    return underWine() ? 4 : 1;
#endif
}
