#pragma once
// INI files written through the system's profile functions.

#include <string>

namespace Utils {

// The profile functions write an INI file in the ANSI code page unless it
// starts with a UTF-16 byte-order mark, so a value outside that code page
// (a folder named in another script) would be stored as "?". Makes the file
// UTF-16 when the value needs it: a new file with the mark, or the old one
// converted in place. A file that is already fit is left as it is. False
// when the file could not be made fit.
bool PrepareIniFor(const std::wstring& file, const std::wstring& value);

}  // namespace Utils
