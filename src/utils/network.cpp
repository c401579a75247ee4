/*
 * Asks the network list manager, through COM, how the machine is connected and turns its flags
 * into a verdict; when it cannot be created or asked, the verdict stays at internet.
 */
#include <windows.h>

#include <netlistmgr.h>
#include <objbase.h>

#include "utils/handle.h"
#include "utils/log.h"
#include "utils/network.h"

namespace Utils {

NetworkState CheckNetwork() {
  Utils::ComPtr<INetworkListManager> manager;
  if (FAILED(::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                manager.put_void())) ||
      !manager) {
    return NetworkState();
  }
  // If GetConnectivity fails, the flags stay 0 and the verdict stays kInternet.
  NLM_CONNECTIVITY flags = NLM_CONNECTIVITY_DISCONNECTED;
  NetworkVerdict verdict = NetworkVerdict::kInternet;
  if (SUCCEEDED(manager->GetConnectivity(&flags))) {
    if (flags == 0) {
      DEBUG_LOG(L"GetConnectivity %d", static_cast<int>(flags));
      verdict = NetworkVerdict::kNoConnectivity;
    } else {
      VARIANT_BOOL connected = VARIANT_TRUE;
      if (SUCCEEDED(manager->IsConnectedToInternet(&connected)) && connected == VARIANT_FALSE) {
        DEBUG_LOG(L"get_IsConnectedToInternet:%d", static_cast<int>(connected));
        verdict = NetworkVerdict::kNoInternet;
      }
    }
  }
  // Let go before the system may unload what served it.
  manager.reset();
  ::CoFreeUnusedLibraries();
  // Only the low 16 bits of the flags are kept, so they fit the state word.
  return {static_cast<uint16_t>(static_cast<uint32_t>(flags) & 0xFFFF), verdict};
}

}  // namespace Utils
