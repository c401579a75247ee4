#pragma once
// The installer's private temporary folder, and folder creation.

#include <windows.h>

#include <string>
#include <vector>

#include "utils/handle.h"

namespace Utils {

// The private folder's name, under the user's temporary path and, elevated,
// in the protected place the installer works in.
constexpr wchar_t kPrivateFolderName[] = L"~ZeltoTemp.92482B06FB471E17";

// Who owns a private folder and who may use it. Elevated: owned by the
// administrators, full control for them and SYSTEM and nobody else, so
// that no process of the user without elevation can put or change a
// program the installer then runs elevated. Not elevated: the user as
// well, who must be able to use it. Nothing inherited from the folder
// above; what is made inside inherits the same.
class CPrivateFolderRules {
 public:
  explicit CPrivateFolderRules(bool elevated);
  CPrivateFolderRules(const CPrivateFolderRules&) = delete;
  CPrivateFolderRules& operator=(const CPrivateFolderRules&) = delete;

  bool Valid() const { return valid_; }
  // The owner and access list to give a folder; null when they could not
  // be built.
  PSECURITY_DESCRIPTOR Descriptor() const { return valid_ ? const_cast<SECURITY_DESCRIPTOR*>(&sd_) : nullptr; }
  // Creates the folder with them; fails when anything is in its place.
  bool Create(const std::wstring& path) const;
  // The descriptor has the owner (elevated) and grants nothing to anyone
  // but those allowed, with nothing inherited.
  bool Holds(PSECURITY_DESCRIPTOR sd) const;
  // As security descriptor text.
  std::wstring Text() const;

 private:
  BYTE admins_[SECURITY_MAX_SID_SIZE] = {};
  BYTE system_[SECURITY_MAX_SID_SIZE] = {};
  std::vector<BYTE> user_;
  std::vector<PSID> allowed_;
  PSID owner_ = nullptr;
  UniqueLocalMemory<PACL> acl_;
  SECURITY_DESCRIPTOR sd_{};
  bool valid_ = false;
};

// Gives the open folder the descriptor's owner and its access list,
// protected from inheritance; false when the system refuses.
bool ApplyDescriptor(HANDLE folder, PSECURITY_DESCRIPTOR sd);
// The owner and access list of an open file or folder; null when unreadable.
UniqueLocalMemory<PSECURITY_DESCRIPTOR> DescriptorOf(HANDLE handle);
// A descriptor's owner and access list as text; empty when it has none.
std::wstring DescriptorText(PSECURITY_DESCRIPTOR sd);

// 1 when this process runs elevated, 0 when not, -1 when the system
// cannot say.
int ProcessElevation();

// The system folder (System32), where a child that needs no folder of its
// own is started; empty when the system cannot give it.
std::wstring SystemFolder();

// Creates every missing folder along the path; paths longer than 260
// characters fail without creating anything.
bool CreateDirectories(const std::wstring& path);

}  // namespace Utils
