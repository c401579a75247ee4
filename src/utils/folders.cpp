#include <windows.h>

#include <aclapi.h>
#include <shlwapi.h>

#include <vector>

#include "utils/folders.h"
#include "utils/handle.h"

namespace Utils {
namespace {

// Full control for this process's user, the administrators and SYSTEM, and
// for nobody else; nothing inherited from the folder above.
class PrivateAcl {
 public:
  PrivateAcl() {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return;
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return;
    DWORD sidSize = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &sidSize)) return;
    sidSize = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &sidSize)) return;

    PSID sids[] = {reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid, admins_, system_};
    EXPLICIT_ACCESSW access[3] = {};
    for (int i = 0; i < 3; ++i) {
      access[i].grfAccessPermissions = GENERIC_ALL;
      access[i].grfAccessMode = SET_ACCESS;
      access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
      access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      access[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    if (::SetEntriesInAclW(3, access, nullptr, &acl) == ERROR_SUCCESS) acl_.reset(acl);
  }
  PrivateAcl(const PrivateAcl&) = delete;
  PrivateAcl& operator=(const PrivateAcl&) = delete;

  PACL get() const { return acl_.get(); }

 private:
  std::vector<BYTE> user_;
  BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  UniqueLocalMemory<PACL> acl_;
};

}  // namespace

std::wstring GetTempDir() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n > MAX_PATH) return L"";
  std::wstring dir(temp);
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  dir += L"~ZeltoTemp.92482B06FB471E17\\";
  return MakePrivateFolder(dir) ? dir : L"";
}

bool MakePrivateFolder(const std::wstring& folderPath) {
  PrivateAcl acl;
  if (!acl.get()) return false;
  // The folder itself, not a way into it: with a closing backslash a link
  // in its place is looked through.
  std::wstring path = folderPath;
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SECURITY_DESCRIPTOR sd;
    if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&sd, TRUE, acl.get(), FALSE) ||
        !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return false;
    SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};
    if (!::CreateDirectoryW(path.c_str(), &sa)) return false;
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A link would lead our writes, and the program we start, somewhere
    // else; removing it could remove what it points to instead.
    return false;
  }
  // An existing folder may have been made by anyone: it gets our rules too.
  UniqueFileHandle folder(::CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  return ::SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl.get(),
                           nullptr) == ERROR_SUCCESS;
}

std::wstring SystemFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  const UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
  return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(path, n);
}

bool CreateDirectories(const std::wstring& path) {
  if (path.size() > MAX_PATH) return false;
  for (size_t slash = path.find(L'\\'); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
    const std::wstring prefix = path.substr(0, slash + 1);
    if (!::PathFileExistsW(prefix.c_str()) && !::CreateDirectoryW(prefix.c_str(), nullptr)) return false;
  }
  const size_t last = path.rfind(L'\\');
  if (last + 1 < path.size() && !::PathFileExistsW(path.c_str()) && !::CreateDirectoryW(path.c_str(), nullptr))
    return false;
  return true;
}

}  // namespace Utils
