#pragma once
// What the installer asks of the machine before it hands a job to the
// pipeline: running programs, the folder, free space, the network. Tests
// give their own answers where the machine cannot be put in that state.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "utils/network.h"

namespace Utils {
class HeldFile;
}

// Executable names looked for before installing, compared exactly.
constexpr wchar_t kProductProcessName[] = L"lumavoxapp.exe";
constexpr wchar_t kUninstallerProcessName[] = L"lumavoxapp_un_asa.exe";

// At least this much must be free to the user on the install folder's drive.
constexpr uint64_t kRequiredFreeBytes = 1ull << 30;

struct PreinstallChecks {
  // Id of the first process whose executable name equals the name, letter
  // case included; 0 when none runs.
  std::function<DWORD(const std::wstring& exeName)> findProcess;
  // Creates every missing folder along the path; false when one cannot be
  // made or the path is longer than 260 characters.
  std::function<bool(const std::wstring& folder)> createDirectories;
  // Bytes free to the user on a drive ("D:"); false when the system cannot
  // answer.
  std::function<bool(const std::wstring& drive, uint64_t& freeBytesAvailable)> freeSpace;
  // Whether the machine reaches the internet (Utils::CheckNetwork); runs on
  // the check thread, which has initialised COM.
  std::function<Utils::NetworkState()> checkNetwork;
  // Milliseconds since some fixed moment; the progress text changes after
  // a minute of downloading.
  std::function<uint64_t()> tickCount;
  // Starts the installed product, unelevated, in its own folder
  // (StartProductAsUser); false when not started.
  std::function<bool(const std::wstring& exe, const Utils::HeldFile* image)> startProduct;

  // The answers of this machine.
  static PreinstallChecks System();
};

// The drive part of a path as splitting the path gives it ("D:"); empty for
// a path without a drive letter (a network path).
std::wstring DriveOf(const std::wstring& path);

// A process snapshot search by exact executable name; 0 when none matches.
DWORD FindProcessByName(const std::wstring& exeName);
