#pragma once
// Whether a path another process could have named lies inside a folder.

#include <string>

namespace Utils {

// The path as the file system reaches it: made absolute with ".." and "."
// steps resolved, and its longest existing part replaced by the final path
// the system opens (junctions and symbolic links followed, short names made
// long). Empty for device and network paths ("\\?\", "\\.\", "\\server\")
// and when the path cannot be made absolute.
std::wstring ResolvedPath(const std::wstring& path);

// True when path lies strictly below folder once both are resolved: a
// sibling that merely shares the folder's name as a prefix
// (C:\Users\bob2 beside C:\Users\bob) is not inside, and neither is the
// folder itself. Letter case does not count.
bool IsPathInside(const std::wstring& path, const std::wstring& folder);

}  // namespace Utils
