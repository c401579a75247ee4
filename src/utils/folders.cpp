#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlwapi.h>

#include <vector>

#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/log.h"

namespace Utils {
namespace {

bool ProcessIsElevated() {
  UniqueHandle token;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // Unknown counts as elevated: the stricter rules then apply.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
      !::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size))
    return true;
  return elevation.TokenIsElevated != 0;
}

// Who owns the private folder and who may use it. Elevated: owned by the
// administrators, full control for them and SYSTEM and nobody else, so that
// no process of the user without elevation can put or change a program the
// installer then runs elevated. Not elevated: the user as well, who must
// be able to use it. Nothing inherited from the folder above.
class PrivateRules {
 public:
  PrivateRules() {
    DWORD sidSize = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &sidSize)) return;
    sidSize = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &sidSize)) return;
    allowed_ = {admins_, system_};
    if (ProcessIsElevated()) {
      owner_ = admins_;
    } else {
      UniqueHandle token;
      if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return;
      DWORD size = 0;
      ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
      user_.resize(size);
      if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return;
      allowed_.push_back(reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid);
    }
    std::vector<EXPLICIT_ACCESSW> access(allowed_.size());
    for (size_t i = 0; i < allowed_.size(); ++i) {
      access[i].grfAccessPermissions = GENERIC_ALL;
      access[i].grfAccessMode = SET_ACCESS;
      access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
      access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      access[i].Trustee.ptstrName = static_cast<LPWSTR>(allowed_[i]);
    }
    PACL acl = nullptr;
    if (::SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), nullptr, &acl) == ERROR_SUCCESS)
      acl_.reset(acl);
  }
  PrivateRules(const PrivateRules&) = delete;
  PrivateRules& operator=(const PrivateRules&) = delete;

  bool Valid() const { return acl_.get() != nullptr; }

  // Creates the folder with the owner and access list; fails when anything
  // is in its place.
  bool Create(const std::wstring& path) const {
    SECURITY_DESCRIPTOR sd;
    if (!Describe(sd)) return false;
    SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};
    return ::CreateDirectoryW(path.c_str(), &sa) != FALSE;
  }

  // Gives the open folder (just made by us) the owner and access list
  // again: not every system takes them from the creation.
  bool Apply(HANDLE folder) const {
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    if (owner_) what |= OWNER_SECURITY_INFORMATION;
    return ::SetSecurityInfo(folder, SE_FILE_OBJECT, what, owner_, nullptr, acl_.get(), nullptr) == ERROR_SUCCESS;
  }

  // The descriptor has the owner (elevated) and grants nothing to anyone
  // but the allowed, with nothing inherited.
  bool Holds(PSECURITY_DESCRIPTOR sd) const {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!sd || !::GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
        !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl ||
        !::GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED))
      return false;
    if (owner_ && (!owner || !::EqualSid(owner, owner_))) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACE_HEADER* header = nullptr;
      if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
      if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes nothing away from us
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
      PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
      bool known = false;
      for (PSID allowed : allowed_) known = known || ::EqualSid(sid, allowed);
      if (!known) return false;
    }
    return true;
  }

  bool FolderHolds(HANDLE folder) const {
    UniqueLocalMemory<PSECURITY_DESCRIPTOR> sd;
    return ::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, nullptr, nullptr, sd.put()) == ERROR_SUCCESS &&
           Holds(sd.get());
  }

  // The owner and access list as security descriptor text.
  std::wstring Text() const {
    SECURITY_DESCRIPTOR sd;
    if (!Describe(sd)) return L"";
    UniqueLocalMemory<LPWSTR> text;
    ULONG length = 0;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (owner_ ? OWNER_SECURITY_INFORMATION : 0);
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(&sd, SDDL_REVISION_1, what, text.put(), &length))
      return L"";
    return text.get();
  }

 private:
  bool Describe(SECURITY_DESCRIPTOR& sd) const {
    return ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
           (!owner_ || ::SetSecurityDescriptorOwner(&sd, owner_, FALSE)) &&
           ::SetSecurityDescriptorDacl(&sd, TRUE, acl_.get(), FALSE) &&
           ::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }

  BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  std::vector<BYTE> user_;
  std::vector<PSID> allowed_;
  PSID owner_ = nullptr;
  UniqueLocalMemory<PACL> acl_;
};

// Removes a folder and everything in it without following any link: a link
// inside is removed itself, never what it points to.
bool RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    bool ok = true;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      const DWORD a = found.dwFileAttributes;
      if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(child.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
      if (a & FILE_ATTRIBUTE_DIRECTORY) {
        ok =
            ((a & FILE_ATTRIBUTE_REPARSE_POINT) ? ::RemoveDirectoryW(child.c_str()) != FALSE : RemoveTree(child)) && ok;
      } else {
        ok = ::DeleteFileW(child.c_str()) && ok;
      }
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    if (!ok) return false;
  }
  return ::RemoveDirectoryW(path.c_str()) != FALSE;
}

// The folder itself, held without following a link in its place; empty
// when it is no folder or a link.
UniqueFileHandle OpenFolder(const std::wstring& path, DWORD access = READ_CONTROL) {
  UniqueFileHandle folder(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!folder || !::GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return UniqueFileHandle();
  return folder;
}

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
  const PrivateRules rules;
  if (!rules.Valid()) return false;
  // The folder itself, not a way into it: with a closing backslash a link
  // in its place is looked through.
  std::wstring path = folderPath;
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A link would lead our writes, and the program we start, somewhere
      // else; removing it could remove what it points to instead.
      DEBUG_LOG_LINE(L"private folder refused: %s is a link or no folder", path.c_str());
      return false;
    }
    {
      const UniqueFileHandle folder = OpenFolder(path);
      if (!folder) return false;
      if (rules.FolderHolds(folder.get())) return true;
    }
    // Made by someone else, or open to more than it should be: what is in
    // it, and any handle opened while it was open, may not be ours. Only a
    // folder made anew is.
    if (!RemoveTree(path)) {
      DEBUG_LOG_LINE(L"private folder refused: %s has another owner or wider access and cannot be removed (%lu)",
                     path.c_str(), ::GetLastError());
      return false;
    }
    DEBUG_LOG_LINE(L"private folder %s had another owner or wider access: made anew", path.c_str());
  }
  if (!rules.Create(path)) {
    DEBUG_LOG_LINE(L"private folder %s cannot be made (%lu)", path.c_str(), ::GetLastError());
    return false;
  }
  // Ours now: given the rules once more, not judged by what the system
  // reads back (Wine keeps no descriptors, only Unix modes).
  const UniqueFileHandle folder = OpenFolder(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
  return folder && rules.Apply(folder.get());
}

std::wstring SystemFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  const UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
  return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(path, n);
}

std::wstring PrivateFolderRulesText() { return PrivateRules().Text(); }

bool HasPrivateFolderRules(PSECURITY_DESCRIPTOR sd) { return PrivateRules().Holds(sd); }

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
