#pragma once
// MD5 digests: of whole files, and fed piece by piece, through the system's
// cryptographic provider, so that data can be hashed while it is written
// instead of being read again afterwards.

#include <windows.h>

#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils {

// Files are read in blocks of this size to be hashed or joined: large
// enough that per-call overhead vanishes on packages of hundreds of MiB (at
// 256 KiB a read still cost twice the copy of its bytes under Wine), and no
// larger, since the blocks are held at the installer's busiest moment,
// right after the download.
constexpr size_t kFileBlockSize = 1024 * 1024;

class Md5Hasher {
 public:
  Md5Hasher();
  ~Md5Hasher();
  Md5Hasher(const Md5Hasher&) = delete;
  Md5Hasher& operator=(const Md5Hasher&) = delete;

  // False once anything failed; the digest is then unknown.
  bool Ok() const { return hash_ != 0; }
  void Update(const void* data, size_t size);
  // Hashes the first bytes of a file; false (and the hasher unusable) when
  // they cannot all be read.
  bool UpdateFromFile(const std::wstring& path, int64_t bytes);
  int64_t Bytes() const { return bytes_; }
  // 32 lower-case hex digits; empty when the digest is unknown. Ends the hasher.
  std::string HexDigest();

 private:
  void Fail();

  HCRYPTPROV provider_ = 0;
  HCRYPTHASH hash_ = 0;
  int64_t bytes_ = 0;
};

// MD5 of a file as 32 lower-case hex digits; empty when it cannot be read.
std::string FileMd5(const std::wstring& path);
// The next-to-last path segment of a URL (the package digest by convention).
std::string Md5FromUrl(const std::string& url);

}  // namespace Utils
