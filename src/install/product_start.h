#pragma once
// Starting the installed product from the elevated installer. Its path comes
// from places an unprivileged process can write (the registry record, the
// package's report, a folder under the user's profile), so with a publisher
// named only an executable signed by that publisher is started.

#include <functional>
#include <string>

#include "utils/publisher_policy.h"

// Calls start (which starts the program at exe) unless the publisher check
// refuses it; true when start was called. With a publisher named, exe is
// held from the check until start returns, so that what was checked is what
// starts; a refusal is logged with its reason. Nobody named: start is called
// as it always was.
bool StartCheckedProduct(const std::wstring& exe, const Utils::PublisherPolicy& publisher,
                         const std::function<void()>& start);
