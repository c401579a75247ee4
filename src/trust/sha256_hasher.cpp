/*
 * Computes SHA-256 and MD5 digests of files read through a second handle of their own, with a
 * SHA-256 hasher that uses the processor's SHA instructions when present and CNG otherwise.
 * ChunkedSha256 splits the bytes fed to it into fixed-size chunks and keeps one digest per chunk
 * as a WrittenRange. HeldBytesComparison later re-reads a held file and checks each of those
 * ranges against its digest. A hasher gives one digest; after HexDigest it holds no usable state.
 */
#include "trust/sha256_hasher.h"

#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <thread>

#include "trust/sha256_blocks.h"
#include "utils/digest.h"
#include "utils/handle.h"

namespace Utils {
namespace {

// Two lower-case hex digits per byte, high nibble first, so 0xA5 becomes "a5".
std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

// A second open of the same file for reading: its own file pointer leaves
// the caller's alone, so another reader of the handle (the signature check,
// on another thread) is not disturbed. Reopening keeps it the very file,
// whatever its name says now.
UniqueFileHandle OpenOwnReader(HANDLE file) {
  // An invalid handle yields an empty handle, which every caller treats as failure.
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return UniqueFileHandle();
  return UniqueFileHandle(
      ::ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_SEQUENTIAL_SCAN));
}

// Feeds size bytes of the file from offset on (all up to its end when size
// is negative) to the hasher, read through block (kFileBlockSize bytes);
// false when they cannot all be read or the hasher failed.
template <typename Hasher>
bool Feed(HANDLE own, int64_t offset, int64_t size, unsigned char* block, Hasher& hasher) {
  LARGE_INTEGER start;
  start.QuadPart = offset;
  // A negative offset is refused before any seek.
  if (offset < 0 || !::SetFilePointerEx(own, start, nullptr, FILE_BEGIN)) return false;
  // With a negative size the loop ends only when ReadFile returns zero bytes; otherwise it ends
  // when left reaches zero.
  for (int64_t left = size; size < 0 || left > 0;) {
    const DWORD want = static_cast<DWORD>(size < 0 ? kFileBlockSize : std::min<int64_t>(left, kFileBlockSize));
    DWORD got = 0;
    if (!::ReadFile(own, block, want, &got, nullptr)) return false;
    // At end of file only an unbounded read succeeds: asking for 100 bytes of a file with 60 left
    // reads 60, then gets 0 and returns false.
    if (got == 0) return size < 0 && hasher.Ok();
    hasher.Update(block, got);
    if (!hasher.Ok()) return false;
    left -= got;
  }
  return true;
}

// Every byte of the file from offset on, through a reader of its own.
template <typename Hasher>
bool HashHandle(HANDLE file, Hasher& hasher, int64_t offset = 0) {
  const UniqueFileHandle own = OpenOwnReader(file);
  if (!own) return false;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlockSize]);
  return Feed(own.get(), offset, -1, block.get(), hasher);
}

}  // namespace

// The fast path only copies the initial state; the CNG path returns early at any failure without
// setting hash_, so Update then does nothing and HexDigest returns "".
Sha256Hasher::Sha256Hasher() {
  if (HasSha256Instructions()) {
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::copy(kInitial, kInitial + 8, state_);
    fast_ = true;
    return;
  }
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return;
  algorithm_ = algorithm;
  DWORD objectSize = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(::BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                          sizeof(objectSize), &got, 0)))
    return;
  object_.resize(objectSize);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, object_.data(), objectSize, nullptr, 0, 0))) hash_ = hash;
}

Sha256Hasher::~Sha256Hasher() {
  // Fail destroys the hash object, which lives in object_, before its provider is closed.
  Fail();
  if (algorithm_) ::BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(algorithm_), 0);
}

// After this neither path is live: Update does nothing and HexDigest returns "".
void Sha256Hasher::Fail() {
  fast_ = false;
  if (hash_) ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  hash_ = nullptr;
}

void Sha256Hasher::Update(const void* data, size_t size) {
  const unsigned char* at = static_cast<const unsigned char*>(data);
  if (fast_) {
    bytes_ += static_cast<int64_t>(size);
    // Short input only tops up pending_: with 40 bytes pending, 10 more make 50 and return; 30
    // more take 14 to complete the block, then leave 16 pending.
    if (pendingSize_ > 0) {
      const size_t take = std::min(size, sizeof(pending_) - pendingSize_);
      std::copy(at, at + take, pending_ + pendingSize_);
      pendingSize_ += take;
      at += take;
      size -= take;
      if (pendingSize_ < sizeof(pending_)) return;
      Sha256Blocks(state_, pending_, 1);
      pendingSize_ = 0;
    }
    // Whole blocks go straight from the caller's data; the remainder under 64 bytes waits in
    // pending_.
    Sha256Blocks(state_, at, size / 64);
    std::copy(at + size / 64 * 64, at + size, pending_);
    pendingSize_ = size % 64;
    return;
  }
  while (hash_ && size > 0) {
    // BCryptHashData takes a ULONG length, so large input goes in pieces of at most 2^30 bytes.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<PUCHAR>(at), piece, 0)))
      return Fail();
    at += piece;
    size -= piece;
    bytes_ += piece;
  }
}

std::string Sha256Hasher::HexDigest() {
  if (fast_) {
    // The padding: a one bit, zeros, the length in bits, big-endian.
    unsigned char tail[128] = {};
    std::copy(pending_, pending_ + pendingSize_, tail);
    tail[pendingSize_] = 0x80;
    // The 0x80 byte and the 8-byte length must fit after the data: 60 pending bytes put 0x80 at 60
    // and need a second block for the length at 120 to 127.
    const size_t blocks = pendingSize_ < 56 ? 1 : 2;
    const uint64_t bits = static_cast<uint64_t>(bytes_) * 8;
    // The bit count is stored big-endian in the last 8 bytes of the final block.
    for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    Sha256Blocks(state_, tail, blocks);
    unsigned char digest[32];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
    // Clearing fast_ makes a second call fall to the CNG path, where hash_ is unset, so it returns
    // "".
    fast_ = false;
    return Hex(digest, sizeof(digest));
  }
  if (!hash_) return "";
  unsigned char digest[32] = {};
  const bool ok = BCRYPT_SUCCESS(::BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest, sizeof(digest), 0));
  // The CNG hash is released after finishing, so this hasher gives one digest only.
  Fail();
  return ok ? Hex(digest, sizeof(digest)) : "";
}

std::string HandleSha256(HANDLE file) {
  Sha256Hasher hasher;
  // An unreadable file gives an empty digest, never a partial one.
  return HashHandle(file, hasher) ? hasher.HexDigest() : "";
}

std::string HandleMd5(HANDLE file) {
  Md5Hasher hasher;
  return HashHandle(file, hasher) ? hasher.HexDigest() : "";
}

// MD5 of the bytes from offset to the end of the file, fed into the caller's hasher.
bool HashHandleFrom(HANDLE file, int64_t offset, Md5Hasher& md5) { return HashHandle(file, md5, offset); }

ChunkedSha256::ChunkedSha256(int64_t offset, int64_t chunkSize)
    : offset_(offset), chunkSize_(chunkSize > 0 ? chunkSize : kChunkSize) {}

void ChunkedSha256::Update(const void* data, size_t size) {
  const unsigned char* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (!current_) current_ = std::make_unique<Sha256Hasher>();
    // Each piece stops at the chunk's end: with chunk size 10, 7 bytes in it and 8 arriving, 3
    // close this chunk and 5 start the next.
    const size_t take = static_cast<size_t>(std::min<int64_t>(chunkSize_ - chunkBytes_, static_cast<int64_t>(size)));
    current_->Update(at, take);
    at += take;
    size -= take;
    chunkBytes_ += static_cast<int64_t>(take);
    bytes_ += static_cast<int64_t>(take);
    if (chunkBytes_ == chunkSize_) EndChunk();
  }
}

void ChunkedSha256::EndChunk() {
  const std::string digest = current_ ? current_->HexDigest() : std::string();
  if (digest.empty()) ok_ = false;
  // The range starts at offset_ plus the bytes fed before this chunk; once any chunk digest has
  // failed, ok_ stays false and later ranges get no digest.
  done_.push_back({offset_ + bytes_ - chunkBytes_, chunkBytes_, ok_ ? digest : std::string()});
  current_.reset();
  chunkBytes_ = 0;
}

std::vector<WrittenRange> ChunkedSha256::Ranges() {
  // A partial last chunk is closed here; a single failure clears every range's digest.
  if (chunkBytes_ > 0) EndChunk();
  if (!ok_)
    for (WrittenRange& range : done_) range.sha256.clear();
  return std::move(done_);
}

namespace {

bool RangeIs(HANDLE own, const WrittenRange& range, unsigned char* block) {
  // A range without a digest never matches.
  if (range.sha256.empty()) return false;
  Sha256Hasher hasher;
  return Feed(own, range.offset, range.size, block, hasher) && hasher.HexDigest() == range.sha256;
}

}  // namespace

HeldBytesComparison::HeldBytesComparison(HANDLE file, const std::vector<WrittenRange>& ranges)
    : file_(file), ranges_(ranges) {
  // The ranges must follow each other from offset 0 with positive sizes, and the file must be at
  // least as long as their end; otherwise same_ is false and Work does nothing.
  int64_t end = 0;
  for (const WrittenRange& range : ranges) {
    if (range.offset != end || range.size <= 0) same_ = false;
    end += range.size;
  }
  LARGE_INTEGER size{};
  if (file == nullptr || file == INVALID_HANDLE_VALUE || ranges.empty() || !::GetFileSizeEx(file, &size) ||
      size.QuadPart < end)
    same_ = false;
}

void HeldBytesComparison::Work() {
  if (!same_ || next_ >= ranges_.size()) return;
  const UniqueFileHandle own = OpenOwnReader(file_);
  if (!own) {
    same_ = false;
    return;
  }
  std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlockSize]);
  // Ranges are claimed through next_ and compared in order; the first mismatch or read failure
  // leaves same_ false and ends the loop.
  for (size_t i = next_++; same_ && i < ranges_.size(); i = next_++) {
    if (!RangeIs(own.get(), ranges_[i], block.get())) same_ = false;
    ++compared_;
  }
}

bool IsDigestText(const std::string& text) {
  // Only the lengths of an MD5 (32) or SHA-256 (64) hex digest, in either case.
  if (text.size() != 32 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string HandleDigestLike(HANDLE file, const std::string& expected) {
  if (!IsDigestText(expected)) return "";
  // The expected digest's length picks the algorithm; text that is not a digest gives "".
  return expected.size() == 64 ? HandleSha256(file) : HandleMd5(file);
}

bool SameDigest(const std::string& a, const std::string& b) {
  // Case is ignored, and digests of different lengths never match.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace Utils
