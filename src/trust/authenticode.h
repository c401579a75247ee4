#pragma once
// A PE file's Authenticode signature read by the program itself: the signed
// message and its signer through the crypto API, the file's own digest left
// to the caller's single read of the file, which also takes the download's
// digest. The system's verification reads the whole file once more on its
// own, and under Wine it hashes at a third of the speed of MD5.

#include <windows.h>

#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trust/certificate.h"
#include "utils/handle.h"

namespace Utils {

struct CryptMsgTraits {
  using Type = HCRYPTMSG;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type m) { return m != nullptr; }
  static bool Close(Type m) { return ::CryptMsgClose(m) != FALSE; }
};
struct CertStoreTraits {
  using Type = HCERTSTORE;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type s) { return s != nullptr; }
  static bool Close(Type s) { return ::CertCloseStore(s, 0) != FALSE; }
};

class AuthenticodeImage {
 public:
  enum class Kind {
    kSigned,    // one SHA-256 signature, made by its signer's key over what it claims
    kUnsigned,  // a PE image without a certificate table
    kInvalid,   // a malformed image or signature, or one its signer's key did not make
    kOther,     // left to the system: not a PE image, another digest, countersignatures
  };

  // Reads the headers and the certificate table through the handle.
  static AuthenticodeImage Read(HANDLE file);

  Kind kind() const { return kind_; }
  long status() const { return status_; }  // the system's code for kInvalid
  // The signer's certificate (kSigned); its store holds the signature's certificates.
  PCCERT_CONTEXT signer() const { return signer_.get(); }

  // The part of the bytes at offset that the signed digest covers: all of
  // the file before the certificate table but the header's checksum and the
  // table's directory entry. Calls take(data, size) for each covered piece.
  template <typename Take>
  void Covered(int64_t offset, const unsigned char* data, size_t size, Take&& take) const {
    for (const Range& r : covered_) {
      const int64_t from = offset > r.begin ? offset : r.begin;
      const int64_t end = offset + static_cast<int64_t>(size);
      const int64_t to = end < r.end ? end : r.end;
      if (from < to) take(data + (from - offset), static_cast<size_t>(to - from));
    }
  }
  // The SHA-256 of the covered bytes against the one the signature names.
  bool DigestMatches(const std::string& hexDigest) const;

 private:
  struct Range {
    int64_t begin = 0, end = 0;
  };
  static AuthenticodeImage With(Kind kind, long status = 0);
  bool ReadSignature(const unsigned char* data, size_t size);

  Kind kind_ = Kind::kOther;
  long status_ = 0;
  Range covered_[3];
  std::string signedDigest_;  // hex
  UniqueResource<CryptMsgTraits> message_;
  UniqueResource<CertStoreTraits> store_;
  UniqueCertContext signer_;
};

}  // namespace Utils
