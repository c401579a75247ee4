#pragma once
// What an unfinished download leaves for a later run: a small record beside
// its part files naming the package they belong to (the final URL, the MD5
// it carries, the length, the server's validators) and the part layout. The
// folder that holds them is one only administrators can write. A later run
// continues the parts only when its own probe finds the same package: the
// same MD5 and length and, where the server names one now, the same
// validator. Anything else (another package, a record that cannot be read,
// a layout of another split) throws the parts away.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ServerValidators {
  std::string etag;          // as the server sent it, quotes and all; empty when none
  std::string lastModified;  // an HTTP date; empty when none

  // The value of an If-Range header for a request that continues bytes
  // written under these validators: a strong ETag, else the date; empty
  // when neither can be used (a weak ETag alone).
  std::string IfRange() const;
  bool operator==(const ServerValidators& other) const {
    return etag == other.etag && lastModified == other.lastModified;
  }
};

// curl's header function for a probe: keeps the validators of the last
// answer (a redirect's answer is replaced by the next one's).
class CValidatorHeaders {
 public:
  static size_t HeaderFun(char* data, size_t size, size_t count, void* self);
  const ServerValidators& Validators() const { return validators_; }

 private:
  ServerValidators validators_;
};

struct ResumeRecord {
  struct Part {
    int64_t start = 0;
    int64_t end = 0;  // inclusive
    bool operator==(const Part& other) const { return start == other.start && end == other.end; }
  };

  // The record's file beside the parts is never larger than this.
  static constexpr size_t kMaxBytes = 8192;

  std::string url;
  std::string md5;  // 32 lower-case hex digits
  int64_t length = 0;
  ServerValidators validators;
  std::vector<Part> parts;

  std::string Serialize() const;
  // Strict: every line known, each field once, values without control
  // characters, an MD5 of 32 lower-case hex digits, parts that follow each
  // other from 0 to the last byte. False (and out unchanged) otherwise.
  static bool Parse(const std::string& text, ResumeRecord& out);

  // Reads the record at path: a plain file (not a link), at most kMaxBytes.
  static bool Load(const std::wstring& path, ResumeRecord& out);
  // Writes the record whole under a new name and moves it over path, so
  // that a run killed meanwhile leaves the old record or the new one.
  bool Save(const std::wstring& path) const;

  // The parts of this record may be continued by a download whose probe
  // found now: the same MD5 (which the record must have), length and
  // layout, and each validator the server names now equal to the one
  // recorded.
  bool ContinuedBy(const ResumeRecord& now) const;
};
