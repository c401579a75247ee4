/*
 * Computes MD5 digests through CryptoAPI over buffers, over the leading bytes of a file or over a
 * whole file, and reads an expected digest out of a download URL. An Md5Hasher holds a provider
 * and a hash object. Any failure destroys the hash, after which Ok is false and further updates do
 * nothing. HexDigest finishes the hash, so a hasher yields one digest.
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "utils/digest.h"
#include "utils/handle.h"

namespace Utils {
namespace {

using UniqueFile = UniqueStdioFile;

}  // namespace

Md5Hasher::Md5Hasher() {
  // A verify context needs no key container, and the silent flag keeps the provider from showing
  // any UI.
  if (!::CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    provider_ = 0;
    return;
  }
  if (!::CryptCreateHash(provider_, CALG_MD5, 0, 0, &hash_)) hash_ = 0;
}

Md5Hasher::~Md5Hasher() {
  if (hash_) ::CryptDestroyHash(hash_);
  if (provider_) ::CryptReleaseContext(provider_, 0);
}

void Md5Hasher::Fail() {
  if (hash_) ::CryptDestroyHash(hash_);
  hash_ = 0;
}

void Md5Hasher::Update(const void* data, size_t size) {
  if (!hash_ || size == 0) return;
  const BYTE* at = static_cast<const BYTE*>(data);
  while (size > 0) {
    // CryptHashData takes a DWORD length, so large buffers are fed in pieces of at most 1 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::CryptHashData(hash_, at, piece, 0)) return Fail();
    at += piece;
    size -= piece;
    bytes_ += piece;
  }
}

bool Md5Hasher::UpdateFromFile(const std::wstring& path, int64_t bytes) {
  // Zero or negative bytes hash nothing and just report the hasher's state.
  if (bytes <= 0) return Ok();
  UniqueFile file(::_wfopen(path.c_str(), L"rb"));
  if (!file) {
    Fail();
    return false;
  }
  std::unique_ptr<char[]> block(new char[kFileBlockSize]);
  while (bytes > 0 && Ok()) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(bytes, kFileBlockSize));
    const size_t got = std::fread(block.get(), 1, want, file.get());
    // A short read, whether from end of file or an error, fails the hash: the file must hold at
    // least bytes bytes.
    if (got != want) {
      Fail();
      return false;
    }
    Update(block.get(), got);
    bytes -= static_cast<int64_t>(got);
  }
  return Ok();
}

std::string Md5Hasher::HexDigest() {
  if (!hash_) return "";
  BYTE digest[16] = {};
  DWORD size = sizeof(digest);
  const bool ok = ::CryptGetHashParam(hash_, HP_HASHVAL, digest, &size, 0) && size == sizeof(digest);
  // The hash takes no more data once its value is read, so it is released here; a second call
  // returns "".
  Fail();
  if (!ok) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : digest) {
    // Each byte becomes two lowercase hex digits, high nibble first: 0x3c gives "3c".
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

std::string FileMd5(const std::wstring& path) {
  UniqueFile file(::_wfopen(path.c_str(), L"rb"));
  if (!file) return "";
  Md5Hasher md5;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlockSize]);
  size_t n;
  while (md5.Ok() && (n = std::fread(block.get(), 1, kFileBlockSize, file.get())) > 0) md5.Update(block.get(), n);
  // End of file ends the loop normally; a read error gives "" instead.
  if (std::ferror(file.get())) return "";
  return md5.HexDigest();
}

std::string Md5FromUrl(const std::string& url) {
  const size_t last = url.rfind('/');
  if (last == std::string::npos) return "";
  const std::string head = url.substr(0, last);
  const size_t before = head.rfind('/');
  if (before == std::string::npos) return "";
  return head.substr(before + 1);
}

}  // namespace Utils
