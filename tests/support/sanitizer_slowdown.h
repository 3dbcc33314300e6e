#pragma once

// How many times longer the sanitized build (scripts/test's build-asan/) may take: every
// allocation there is tracked, so bounds on elapsed time stretch by this much.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int sanitizerSlowdown = 4;
#else
inline constexpr int sanitizerSlowdown = 1;
#endif
