/*
 * Writes, reads and compares the resume record, and collects the server's validators from probe
 * headers. Serialize writes a header line, one "key value" line per field and one line per part;
 * Parse accepts only that shape and requires the parts to cover 0 through length-1; Load and Save
 * carry the text to and from disk under size and file-kind limits; ContinuedBy compares a stored
 * record with a fresh probe.
 */
#include "download/resume_record.h"

#include <windows.h>

#include <set>

#include "download/header_line.h"
#include "utils/handle.h"

namespace {

using Download::StartsWithNoCase;
using Download::Trimmed;

const char kHeader[] = "lumavox-resume 1";

// A value as it may stand in the record: printable, one line, not "-".
bool Printable(const std::string& value) {
  // Refuses bytes below 0x20 and DEL, so a value can never split a line; bytes from 0x80 up pass.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A decimal number without sign, at most 18 digits.
bool ParseCount(const std::string& text, int64_t& out) {
  // Eighteen digits at most keeps value*10 within int64_t: 999999999999999999 is below
  // 9223372036854775807.
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

bool IsMd5(const std::string& text) {
  // Only lower-case hex counts, so an upper-case MD5 is refused.
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Parse refuses an empty value, so empty fields are written as "-" and read back as empty.
std::string Field(const std::string& value) { return value.empty() ? "-" : value; }

}  // namespace

std::string ServerValidators::IfRange() const {
  // A weak ETag cannot serve in If-Range, so the date is used; with no date either the result is
  // empty.
  if (!etag.empty() && !StartsWithNoCase(etag, "W/")) return etag;
  return lastModified;
}

size_t CValidatorHeaders::HeaderFun(char* data, size_t size, size_t count, void* self) {
  auto* headers = static_cast<CValidatorHeaders*>(self);
  const std::string line(data, size * count);
  if (StartsWithNoCase(line, "HTTP/")) {
    headers->validators_ = ServerValidators();  // a new answer: only the last one counts
  } else if (StartsWithNoCase(line, "ETag:")) {
    const std::string value = Trimmed(line.substr(5));
    // An over-long or unprintable value is dropped, leaving the field empty as if the server had
    // sent none.
    if (Printable(value) && value.size() <= 256) headers->validators_.etag = value;
  } else if (StartsWithNoCase(line, "Last-Modified:")) {
    const std::string value = Trimmed(line.substr(14));
    if (Printable(value) && value.size() <= 64) headers->validators_.lastModified = value;
  }
  return size * count;
}

std::string ResumeRecord::Serialize() const {
  // For example "lumavox-resume 1", "url ...", "md5 ...", "length 1000", "etag -", "last-modified
  // -", "part 0 499", "part 500 999", each ending in a newline.
  std::string text = std::string(kHeader) + "\n";
  text += "url " + url + "\n";
  text += "md5 " + md5 + "\n";
  text += "length " + std::to_string(length) + "\n";
  text += "etag " + Field(validators.etag) + "\n";
  text += "last-modified " + Field(validators.lastModified) + "\n";
  for (const Part& part : parts) text += "part " + std::to_string(part.start) + " " + std::to_string(part.end) + "\n";
  return text;
}

bool ResumeRecord::Parse(const std::string& text, ResumeRecord& out) {
  // Because the text ends in a newline, the find below always finds one and no line runs past the
  // end.
  if (text.size() > kMaxBytes || text.empty() || text.back() != '\n') return false;
  ResumeRecord record;
  std::set<std::string> seen;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    if (value.empty() || !Printable(value)) return false;
    // Only "part" may repeat; any other key seen twice refuses the record.
    if (key != "part" && !seen.insert(key).second) return false;
    if (key == "url") {
      record.url = value;
    } else if (key == "md5") {
      if (!IsMd5(value)) return false;
      record.md5 = value;
    } else if (key == "length") {
      if (!ParseCount(value, record.length) || record.length <= 0) return false;
    } else if (key == "etag") {
      record.validators.etag = value == "-" ? "" : value;
    } else if (key == "last-modified") {
      record.validators.lastModified = value == "-" ? "" : value;
    } else if (key == "part") {
      const size_t gap = value.find(' ');
      Part part;
      if (gap == std::string::npos || !ParseCount(value.substr(0, gap), part.start) ||
          !ParseCount(value.substr(gap + 1), part.end))
        return false;
      record.parts.push_back(part);
    } else {
      return false;
    }
  }
  // Unknown keys already returned false, so five seen keys means each named field was present.
  if (seen.size() != 5 || record.parts.empty()) return false;
  int64_t next = 0;
  for (const Part& part : record.parts) {
    // With length 1000, parts 0-499 and 500-999 take next to 500 and then 1000, which matches; a
    // gap, overlap or unordered part fails.
    if (part.start != next || part.end < part.start) return false;
    next = part.end + 1;
  }
  if (next != record.length) return false;
  // out is written only after every check passed.
  out = std::move(record);
  return true;
}

bool ResumeRecord::Load(const std::wstring& path, ResumeRecord& out) {
  Utils::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  // The reparse-point flag opens a link itself, so its attribute shows and it is refused, as are
  // directories, files with more than one hard link and files over kMaxBytes.
  if (!file || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks != 1 ||
      info.nFileSizeHigh != 0 || info.nFileSizeLow > kMaxBytes)
    return false;
  // An empty file skips the read and is then refused by Parse.
  std::string text(info.nFileSizeLow, '\0');
  DWORD got = 0;
  if (!text.empty() &&
      (!::ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr) || got != text.size()))
    return false;
  return Parse(text, out);
}

bool ResumeRecord::Save(const std::wstring& path) const {
  const std::string text = Serialize();
  if (text.size() > kMaxBytes) return false;
  const std::wstring fresh = path + L".new";
  // Whatever stands under the new name goes first (a link is removed
  // itself, never followed), so that the write below makes a new file.
  ::DeleteFileW(fresh.c_str());
  {
    // CREATE_NEW fails if anything still stands under the new name, so the text always goes into a
    // file this call created.
    Utils::UniqueFileHandle file(::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
      // The handle is closed first so the partly written file can be deleted.
      file.reset();
      ::DeleteFileW(fresh.c_str());
      return false;
    }
  }
  // On a failed move the new file is removed and the old record stays as it was.
  if (::MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  ::DeleteFileW(fresh.c_str());
  return false;
}

bool ResumeRecord::ContinuedBy(const ResumeRecord& now) const {
  // Parts must match one for one, so the same package split another way is not continued.
  if (!IsMd5(md5) || md5 != now.md5 || length != now.length || !(parts == now.parts)) return false;
  // A validator the server sends no longer is not compared; one it sends now must equal the
  // recorded one.
  if (!now.validators.etag.empty() && now.validators.etag != validators.etag) return false;
  if (!now.validators.lastModified.empty() && now.validators.lastModified != validators.lastModified) return false;
  return true;
}
