#pragma once
// The SHA-256 compression function on the processor's SHA extensions. Wine's
// CNG provider computes SHA-256 in portable code at about a third of the
// speed of MD5, which would make every check of a large package several
// times slower than the digest it replaces.

#include <cstddef>
#include <cstdint>

namespace Utils {

// True when the processor has the SHA, SSSE3 and SSE4.1 instructions.
bool HasSha256Instructions();
// Runs the compression over whole 64-byte blocks. Only when
// HasSha256Instructions() is true.
void Sha256Blocks(uint32_t state[8], const unsigned char* data, size_t blocks);

}  // namespace Utils
