#include "install/product_start.h"

#include <cwchar>
#include <cwctype>

#include "install/paths.h"
#include "trust/publisher_check.h"
#include "utils/desktop_user.h"
#include "utils/folders.h"
#include "utils/held_file.h"
#include "utils/log.h"

bool StartCheckedProduct(const std::wstring& exe, const Utils::PublisherPolicy& publisher,
                         const ProductStarter& start) {
  if (!publisher.Named()) return start(exe, nullptr);
  DWORD error = ERROR_SUCCESS;
  const std::unique_ptr<Utils::HeldFile> held = Utils::HeldFile::OpenForReading(exe, &error);
  if (!held) {
    DEBUG_LOG_LINE(L"product not started: %s cannot be held (%lu)", exe.c_str(), error);
    return false;
  }
  const Utils::SignatureVerdict verdict = Utils::VerifyPublisher(held->Handle(), exe, publisher);
  if (!verdict.Trusted()) {
    DEBUG_LOG_LINE(L"product not started: %s: %s", exe.c_str(), verdict.Describe().c_str());
    return false;
  }
  return start(exe, held.get());
}

bool StartProductAsUser(const std::wstring& exe, const Utils::HeldFile* image) {
  return Utils::StartAsDesktopUser(exe, InstallPaths::ParentFolder(exe), image) != Utils::DesktopStart::kNotStarted;
}

bool IsWebAddress(const std::wstring& url) {
  auto startsWith = [&url](const wchar_t* scheme) {
    const int n = static_cast<int>(std::wcslen(scheme));
    return url.size() > static_cast<size_t>(n) && ::CompareStringOrdinal(url.c_str(), n, scheme, n, TRUE) == CSTR_EQUAL;
  };
  size_t host = 0;
  if (startsWith(L"http://")) {
    host = 7;
  } else if (startsWith(L"https://")) {
    host = 8;
  } else {
    return false;
  }
  if (url[host] == L'/' || url[host] == L'\\') return false;
  for (const wchar_t c : url) {
    // The address travels on a command line: nothing may end it early or
    // add to it.
    if (c <= L' ' || c == 0x7F || c == L'"' || std::iswspace(c)) return false;
  }
  return true;
}

UrlOpener UrlOpener::System() {
  const std::wstring system = Utils::SystemFolder();
  return {InstallPaths::Join(system, L"rundll32.exe"), L"url.dll,FileProtocolHandler", system};
}

bool OpenUrlAsUser(const std::wstring& url, const UrlOpener& opener) {
  if (!IsWebAddress(url)) {
    DEBUG_LOG_LINE(L"start address not opened: not a web address: %s", url.c_str());
    return false;
  }
  if (opener.program.empty() || opener.folder.empty()) return false;
  const std::wstring arguments = opener.arguments.empty() ? url : opener.arguments + L" " + url;
  const bool opened = Utils::StartAsDesktopUser(opener.program, opener.folder, nullptr, nullptr, arguments,
                                                SW_SHOWMAXIMIZED) != Utils::DesktopStart::kNotStarted;
  if (!opened) DEBUG_LOG_LINE(L"start address not opened: no unelevated start: %s", url.c_str());
  return opened;
}
