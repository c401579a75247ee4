#pragma once
// Starting the installed product from the elevated installer. Its path comes
// from places an unprivileged process can write (the registry record, the
// package's report, a folder under the user's profile), so with a publisher
// named only an executable signed by that publisher is started.

#include <functional>
#include <string>

#include "utils/publisher_policy.h"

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
