#pragma once
// Starting the installed product from the elevated installer. Its path comes
// from places an unprivileged process can write (the registry record, the
// package's report, a folder under the user's profile), so with a publisher
// named only an executable signed by that publisher is started.

#include <functional>
#include <string>

#include "trust/publisher_policy.h"

namespace Utils {
class HeldFile;
}

// Starts the program at exe, given the held file (or none).
using ProductStarter = std::function<bool(const std::wstring& exe, const Utils::HeldFile* image)>;

// Calls start unless the publisher check refuses exe; true when start was
// called and started it. With a publisher named, exe is held from the check
// until start returns and start gets the hold, so that what was checked is
// what starts; a refusal is logged with its reason. Nobody named: start is
// called without a hold.
bool StartCheckedProduct(const std::wstring& exe, const Utils::PublisherPolicy& publisher, const ProductStarter& start);

// The machine's way: exe's own folder as the current folder, and a token
// without elevation (Utils::StartAsDesktopUser); false when not started.
bool StartProductAsUser(const std::wstring& exe, const Utils::HeldFile* image);

// The package's start address is opened only when it is a web address:
// "http://" or "https://" (any letter case) and a host, with no blank,
// control character or double quote anywhere. Anything else (a local
// program, a file, a share, another scheme) could run something on this
// machine.
bool IsWebAddress(const std::wstring& url);

// The program that opens a web address for the user: its arguments come
// before the address, and it runs in folder.
struct UrlOpener {
  std::wstring program;
  std::wstring arguments;
  std::wstring folder;
  // The system's: rundll32 with url.dll's FileProtocolHandler, from the
  // system folder, which hands the address to the user's browser.
  static UrlOpener System();
};

// Opens the web address through the opener, started as the desktop user
// (Utils::StartAsDesktopUser, shown maximised) like the product: never
// elevated, and not at all when no unelevated token can be had. False (and
// logged) when nothing was started or the address is no web address.
bool OpenUrlAsUser(const std::wstring& url, const UrlOpener& opener = UrlOpener::System());
