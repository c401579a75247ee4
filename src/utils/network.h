#pragma once
// Whether the machine reaches the internet.

#include <cstdint>

namespace Utils {

enum class NetworkVerdict : uint16_t {
  kInternet = 0,        // connected to the internet, or the question could not be asked
  kNoConnectivity = 1,  // no connection at all
  kNoInternet = 2,      // connected, without internet access
};

struct NetworkState {
  uint16_t connectivity = 0;  // the network list manager's flags; 0 when it cannot be made
  NetworkVerdict verdict = NetworkVerdict::kInternet;

  bool Usable() const { return verdict == NetworkVerdict::kInternet; }
  // The network state word the window's "checknet" notification and the
  // analytics reason carry: the flags in the low 16 bits, the verdict in
  // the high ones.
  uint32_t Word() const { return connectivity | (static_cast<uint32_t>(verdict) << 16); }
  static NetworkState FromWord(uint32_t word) {
    return {static_cast<uint16_t>(word & 0xFFFF), static_cast<NetworkVerdict>(word >> 16)};
  }
};

// The calling thread must have initialised COM.
NetworkState CheckNetwork();

}  // namespace Utils
