#pragma once
// Whether the machine reaches the internet.

#include <cstdint>

namespace Utils {

// Network state word: low 16 bits the connectivity flags of the network list
// manager, high 16 bits the verdict (0 internet, 1 no connectivity, 2 no
// internet). The calling thread must have initialised COM.
uint32_t CheckNetwork();
constexpr bool IsNetworkUsable(uint32_t word) { return word < 0x10000; }

}  // namespace Utils
