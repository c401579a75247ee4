#pragma once
// A SHA-256 digest fed piece by piece: on the processor's SHA instructions
// where it has them, through the system's CNG provider otherwise.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // False once anything failed; the digest is then unknown.
  bool Ok() const { return fast_ || hash_ != nullptr; }
  void Update(const void* data, size_t size);
  int64_t Bytes() const { return bytes_; }
  // 64 lower-case hex digits; empty when the digest is unknown. Ends the hasher.
  std::string HexDigest();

 private:
  void Fail();

  // The processor's instructions: the state and a part block.
  bool fast_ = false;
  uint32_t state_[8] = {};
  unsigned char pending_[64] = {};
  size_t pendingSize_ = 0;

  void* algorithm_ = nullptr;  // BCRYPT_ALG_HANDLE
  void* hash_ = nullptr;       // BCRYPT_HASH_HANDLE
  std::vector<unsigned char> object_;
  int64_t bytes_ = 0;
};

// SHA-256 of everything the open file holds, read through the handle (its
// file pointer is left alone); empty when it cannot all be read.
std::string HandleSha256(HANDLE file);
// MD5 the same way.
std::string HandleMd5(HANDLE file);

// A range of a file and the SHA-256 of the bytes written there.
struct WrittenRange {
  int64_t offset = 0;
  int64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits; empty when unknown
};
// True when the open file is exactly the ranges (from its start, one after
// the other, to its end) and the bytes of each have its SHA-256. Each range
// is read on a thread of its own, through a handle of its own.
bool HeldBytesAre(HANDLE file, const std::vector<WrittenRange>& ranges);

// True when the text is 32 (MD5) or 64 (SHA-256) hexadecimal digits.
bool IsDigestText(const std::string& text);
// The digest of the open file in the kind the text names (32 digits: MD5,
// 64: SHA-256), lower case; empty when it cannot be computed or the text
// names no kind.
std::string HandleDigestLike(HANDLE file, const std::string& expected);
// Case-insensitive comparison of two digests in hex.
bool SameDigest(const std::string& a, const std::string& b);

}  // namespace Utils
