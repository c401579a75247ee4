/*
 * Makes an INI file UTF-16 when a value cannot be written in the ANSI code page. A missing file
 * becomes a file holding only the byte-order mark. An existing ANSI file, up to 1 MiB, is read,
 * widened, written with the mark into a fresh ".new" file beside it, flushed, closed, and moved
 * over the original.
 */
#include "utils/ini_file.h"

#include <windows.h>

#include "utils/handle.h"
#include "utils/log.h"

namespace Utils {
namespace {

constexpr char kUtf16Mark[] = "\xFF\xFE";
// An INI file is small; a bigger one is not ours to convert.
constexpr LONGLONG kMaxConvertedBytes = 1 << 20;

bool FitsTheCodePage(const std::wstring& value) {
  if (value.empty()) return true;
  BOOL lost = FALSE;
  // With WC_NO_BEST_FIT_CHARS, a character that would otherwise become a lookalike sets lost and
  // counts as not fitting.
  const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value.c_str(), static_cast<int>(value.size()),
                                      nullptr, 0, nullptr, &lost);
  return n > 0 && !lost;
}

bool WriteAll(HANDLE file, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    DWORD written = 0;
    // Each piece is capped at 1 GiB so its size fits a DWORD. A write of zero bytes counts as
    // failure, which keeps the loop from spinning.
    const DWORD piece = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    if (!::WriteFile(file, at, piece, &written, nullptr) || written == 0) return false;
    at += written;
    size -= written;
  }
  return true;
}

// A file made here and now: the folder may belong to the user, who could
// have put a link under that name.
UniqueFileHandle CreateFresh(const std::wstring& path) {
  // CREATE_NEW fails when anything, a link included, already has that name. Sharing 0 shuts out
  // every other opener while the file is written.
  return UniqueFileHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

bool PrepareIniFor(const std::wstring& file, const std::wstring& value) {
  // When the value fits, the file is left as it is, even an ANSI one.
  if (FitsTheCodePage(value)) return true;
  UniqueFileHandle old(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!old) {
    const DWORD error = ::GetLastError();
    // Only a missing file is made anew; any other open error gives false.
    if (error != ERROR_FILE_NOT_FOUND) {
      DEBUG_LOG_LINE(L"%s cannot be read: %lu", file.c_str(), error);
      return false;
    }
    UniqueFileHandle fresh = CreateFresh(file);
    if (!fresh || !WriteAll(fresh.get(), kUtf16Mark, 2)) {
      DEBUG_LOG_LINE(L"%s cannot be made: %lu", file.c_str(), ::GetLastError());
      return false;
    }
    return true;
  }
  LARGE_INTEGER size{};
  // A file over the limit gives false without a log line.
  if (!::GetFileSizeEx(old.get(), &size) || size.QuadPart > kMaxConvertedBytes) return false;
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!bytes.empty() &&
      (!::ReadFile(old.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()))
    return false;
  old.reset();
  // A file of fewer than 2 bytes fails this comparison and is converted.
  if (bytes.compare(0, 2, kUtf16Mark, 2) == 0) return true;

  // ANSI text never widens to more characters than it has bytes, so bytes.size() wide characters
  // are enough.
  std::wstring text(bytes.size(), L'\0');
  const int n = bytes.empty() ? 0
                              : ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0],
                                                      static_cast<int>(text.size()));
  if (!bytes.empty() && n <= 0) return false;
  text.resize(static_cast<size_t>(n));
  const std::wstring converted = file + L".new";
  ::DeleteFileW(converted.c_str());  // left by a run that ended while writing it
  UniqueFileHandle fresh = CreateFresh(converted);
  bool ok = fresh && WriteAll(fresh.get(), kUtf16Mark, 2) &&
            WriteAll(fresh.get(), text.data(), text.size() * sizeof(wchar_t)) && ::FlushFileBuffers(fresh.get());
  // The file must be closed before the move, and a failed close counts as failure.
  ok = fresh.close() && ok;
  ok = ok && ::MoveFileExW(converted.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    DEBUG_LOG_LINE(L"%s cannot be converted to UTF-16: %lu", file.c_str(), ::GetLastError());
    ::DeleteFileW(converted.c_str());
  }
  return ok;
}

}  // namespace Utils
