#pragma once
// Who the installer is. Plain macros first, so that the resource compiler
// can take the version resource from here too; the build reads the version
// numbers from this file as well.

#define LUMAVOX_PRODUCT_ID "lumavoxapp"
#define LUMAVOX_VENDOR "ZeltoSoft"
#define LUMAVOX_VERSION_MAJOR 1
#define LUMAVOX_VERSION_MINOR 7
#define LUMAVOX_VERSION_PATCH 9
#define LUMAVOX_VERSION_TEXT "1.7.9"
// Prefixed to the names of the installer's named mutexes.
#define LUMAVOX_MUTEX_PREFIX "D1A547DB89C0BC61_"

#ifndef RC_INVOKED

#define LUMAVOX_WIDE_(text) L##text
#define LUMAVOX_WIDE(text) LUMAVOX_WIDE_(text)

namespace Product {

constexpr wchar_t kAppId[] = LUMAVOX_WIDE(LUMAVOX_PRODUCT_ID);
constexpr wchar_t kVersion[] = LUMAVOX_WIDE(LUMAVOX_VERSION_TEXT);
// Under HKEY_CURRENT_USER.
constexpr wchar_t kVendorKey[] = L"Software\\" LUMAVOX_WIDE(LUMAVOX_VENDOR) L"\\" LUMAVOX_WIDE(LUMAVOX_PRODUCT_ID);
constexpr wchar_t kMutexPrefix[] = LUMAVOX_WIDE(LUMAVOX_MUTEX_PREFIX);

namespace detail {
constexpr bool TakeNumber(const char*& text, int expected) {
  int value = 0;
  if (*text < '0' || *text > '9') return false;
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  return value == expected;
}
constexpr bool VersionTextMatches(const char* text, int major, int minor, int patch) {
  return TakeNumber(text, major) && *text++ == '.' && TakeNumber(text, minor) && *text++ == '.' &&
         TakeNumber(text, patch) && *text == '\0';
}
}  // namespace detail
static_assert(detail::VersionTextMatches(LUMAVOX_VERSION_TEXT, LUMAVOX_VERSION_MAJOR, LUMAVOX_VERSION_MINOR,
                                         LUMAVOX_VERSION_PATCH),
              "the version text and numbers disagree");

}  // namespace Product

#endif
