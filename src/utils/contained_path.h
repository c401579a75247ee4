#pragma once
// Whether a path another process could have named lies inside a folder.

#include <windows.h>

#include <string>

namespace Utils {

// The path the system resolved an open handle to ("C:\...", "\\server\..."),
// without the "\\?\" it puts in front; empty when it cannot say.
std::wstring FinalPathOf(HANDLE handle);

// True when the handle, opened by path, is what the path names directly:
// the system reached it through no link (symbolic link, junction, mount
// point) anywhere along the path, nor through a mapped network or
// substituted drive; a network path is never reached directly. Short names in the path count as their long forms.
bool IsReachedDirectly(HANDLE handle, const std::wstring& path);

// Two paths name the same place as strings, letter case aside.
bool SamePath(const std::wstring& a, const std::wstring& b);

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
