/*
 * Builds and checks the security rules of the installer's private folder, reads and writes folder
 * descriptors, and creates folders along a path. CPrivateFolderRules builds its SIDs, access list
 * and protected descriptor once, in its constructor. Create gives that descriptor to a new folder,
 * Holds checks a descriptor read back (as DescriptorOf returns it) against the same SIDs, and
 * ApplyDescriptor rewrites an open folder's owner and list. The rules object keeps pointers into
 * its own arrays and buffer, so it cannot be copied.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlwapi.h>

#include <vector>

#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/log.h"
#include "utils/work_folder.h"

namespace Utils {

int ProcessElevation() {
  UniqueHandle token;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // Failing either to open the token or to query it gives -1, so the caller can tell "unknown"
  // apart from "not elevated".
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
      !::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size))
    return -1;
  return elevation.TokenIsElevated ? 1 : 0;
}

std::wstring SystemFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  // The call returns the length without the terminating null, or the size it needs when the buffer
  // is too small; 0 or anything above MAX_PATH yields an empty string.
  const UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
  return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(path, n);
}

CPrivateFolderRules::CPrivateFolderRules(bool elevated) {
  DWORD sidSize = SECURITY_MAX_SID_SIZE;
  // Any early return leaves valid_ false, so Descriptor gives null and both Create and Holds
  // refuse.
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &sidSize)) return;
  sidSize = SECURITY_MAX_SID_SIZE;
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &sidSize)) return;
  allowed_ = {admins_, system_};
  if (elevated) {
    owner_ = admins_;
  } else {
    UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return;
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return;
    // The SID lies inside user_, so user_ must not be resized after this point.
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
  // With no old list given, a new ACL is allocated, and acl_ frees it with LocalFree.
  if (::SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), nullptr, &acl) != ERROR_SUCCESS) return;
  acl_.reset(acl);
  // SE_DACL_PROTECTED keeps the parent folder's inheritable entries out; without an owner_ (not
  // elevated), no owner is written into the descriptor.
  valid_ = ::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
           (!owner_ || ::SetSecurityDescriptorOwner(&sd_, owner_, FALSE)) &&
           ::SetSecurityDescriptorDacl(&sd_, TRUE, acl_.get(), FALSE) &&
           ::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

bool CPrivateFolderRules::Create(const std::wstring& path) const {
  if (!valid_) return false;
  SECURITY_ATTRIBUTES sa{sizeof(sa), const_cast<SECURITY_DESCRIPTOR*>(&sd_), FALSE};
  return ::CreateDirectoryW(path.c_str(), &sa) != FALSE;
}

bool CPrivateFolderRules::Holds(PSECURITY_DESCRIPTOR sd) const {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // A present but null DACL would grant everyone everything, so it fails like a missing or
  // unprotected one.
  if (!valid_ || !sd || !::GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl ||
      !::GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED))
    return false;
  if (owner_ && (!owner || !::EqualSid(owner, owner_))) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
    // A denied entry only narrows access, so it cannot widen who may use the folder.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes nothing away from us
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
    bool known = false;
    // Each allowed entry must name one of the two or three SIDs built in the constructor; any
    // other SID makes the descriptor fail.
    for (PSID allowed : allowed_) known = known || ::EqualSid(sid, allowed);
    if (!known) return false;
  }
  return true;
}

std::wstring CPrivateFolderRules::Text() const { return DescriptorText(Descriptor()); }

bool ApplyDescriptor(HANDLE folder, PSECURITY_DESCRIPTOR sd) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  if (!sd || !::GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present)
    return false;
  // The protected flag keeps the parent's inheritable entries from being merged into the new list.
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  if (owner) what |= OWNER_SECURITY_INFORMATION;
  return ::SetSecurityInfo(folder, SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

UniqueLocalMemory<PSECURITY_DESCRIPTOR> DescriptorOf(HANDLE folder) {
  UniqueLocalMemory<PSECURITY_DESCRIPTOR> sd;
  if (::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, sd.put()) != ERROR_SUCCESS)
    sd.reset();
  return sd;
}

std::wstring DescriptorText(PSECURITY_DESCRIPTOR sd) {
  if (!sd) return L"";
  UniqueLocalMemory<LPWSTR> text;
  ULONG length = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  // A descriptor with no owner yields text with only the access list.
  if (::GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner) what |= OWNER_SECURITY_INFORMATION;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, text.put(), &length))
    return L"";
  return text.get();
}

bool CreateDirectories(const std::wstring& path) {
  if (path.size() > MAX_PATH) return false;
  for (size_t slash = path.find(L'\\'); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
    const std::wstring prefix = path.substr(0, slash + 1);
    if (!::PathFileExistsW(prefix.c_str()) && !::CreateDirectoryW(prefix.c_str(), nullptr)) return false;
  }
  const size_t last = path.rfind(L'\\');
  // A trailing backslash leaves nothing after the last one and skips this; a path with no
  // backslash has rfind give npos, npos + 1 wraps to 0, and the whole path is created.
  if (last + 1 < path.size() && !::PathFileExistsW(path.c_str()) && !::CreateDirectoryW(path.c_str(), nullptr))
    return false;
  return true;
}

}  // namespace Utils
