#pragma once
// A SHA-256 digest fed piece by piece: on the processor's SHA instructions
// where it has them, through the system's CNG provider otherwise.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Utils {

class Md5Hasher;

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
// The SHA-256 of each chunk of a run of written bytes, so that the bytes
// can be checked again a chunk at a time, on as many threads as there are
// processors, rather than a run at a time.
class ChunkedSha256 {
 public:
  static constexpr int64_t kChunkSize = 16 * 1024 * 1024;

  // offset: where the first byte lies in the file.
  explicit ChunkedSha256(int64_t offset, int64_t chunkSize = kChunkSize);
  void Update(const void* data, size_t size);
  // False once anything failed; the ranges are then unknown.
  bool Ok() const { return ok_ && (!current_ || current_->Ok()); }
  int64_t Bytes() const { return bytes_; }
  // The chunks written, in order, the last one as long as it got; a range
  // without a digest when anything failed. Ends the hasher.
  std::vector<WrittenRange> Ranges();

 private:
  void EndChunk();

  int64_t offset_;
  int64_t chunkSize_;
  int64_t bytes_ = 0;
  int64_t chunkBytes_ = 0;  // in current_
  bool ok_ = true;
  std::unique_ptr<Sha256Hasher> current_;
  std::vector<WrittenRange> done_;
};

// Feeds the bytes of the open file from offset to its end to md5, read
// through a second open of it as HandleMd5 does; false (and md5 unusable)
// when they cannot all be read.
bool HashHandleFrom(HANDLE file, int64_t offset, Md5Hasher& md5);

// Whether the open file begins with the ranges (from its start, one after
// the other) and the bytes of each have its SHA-256; what follows the last
// range is not looked at. Any number of threads may work on it, each taking
// the next range not yet taken and reading it through a handle of its own,
// and one may join when it is free for it.
class HeldBytesComparison {
 public:
  HeldBytesComparison(HANDLE file, const std::vector<WrittenRange>& ranges);
  HeldBytesComparison(const HeldBytesComparison&) = delete;
  HeldBytesComparison& operator=(const HeldBytesComparison&) = delete;

  // Compares ranges until none is left or one differs.
  void Work();
  // Once every Work has returned: true when every range was compared and matched.
  bool Same() const { return same_ && compared_ == ranges_.size(); }

 private:
  HANDLE file_;
  const std::vector<WrittenRange>& ranges_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> compared_{0};
  std::atomic<bool> same_{true};
};

// True when the text is 32 (MD5) or 64 (SHA-256) hexadecimal digits.
bool IsDigestText(const std::string& text);
// The digest of the open file in the kind the text names (32 digits: MD5,
// 64: SHA-256), lower case; empty when it cannot be computed or the text
// names no kind.
std::string HandleDigestLike(HANDLE file, const std::string& expected);
// Case-insensitive comparison of two digests in hex.
bool SameDigest(const std::string& a, const std::string& b);

}  // namespace Utils
