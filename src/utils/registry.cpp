/*
 * Writes and reads REG_SZ text values under the installer's key in HKEY_CURRENT_USER; the write
 * creates the key when it is absent, and the read fails when the key or the value is missing.
 */
#include <vector>

#include "utils/handle.h"
#include "utils/product_identity.h"
#include "utils/registry.h"

namespace Utils {

const wchar_t* const kInstallerRegistryKey = Product::kVendorKey;

bool WriteRegString(const std::wstring& name, const std::wstring& value) {
  UniqueRegKey key;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kInstallerRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     key.put(), nullptr);
  if (status == ERROR_SUCCESS) {
    // The size includes the terminating zero: "ab" is 3 characters, 6 bytes.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    status = ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  }
  ::SetLastError(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS;
}

bool ReadRegString(const std::wstring& name, DWORD& type, std::wstring& value) {
  UniqueRegKey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kInstallerRegistryKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  DWORD bytes = 0;
  if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return false;
  // One character more than the data, zero-filled: the stored text need not
  // carry its terminator.
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 2, L'\0');
  DWORD size = bytes;
  if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  // Stops at the first zero character, so trailing zeros in the data are dropped.
  value.assign(buffer.data());
  return true;
}

}  // namespace Utils
