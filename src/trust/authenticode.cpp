/*
 * Checks the Authenticode signature of a PE file from its raw bytes and records the image digest
 * it signs. Read walks the headers to the certificate table, sorts the file into signed, unsigned,
 * invalid or other, and hands the single PKCS#7 blob to ReadSignature, which decodes it with
 * CryptoAPI, takes the SHA-256 digest from the signed content and checks the signed attributes and
 * the signature. Read also stores in covered_ the three byte ranges the digest spans, so a caller
 * can hash them and pass the result to DigestMatches. Other marks cases these checks leave to the
 * system, such as several signers or timestamps.
 */
#include "trust/authenticode.h"

#include <wintrust.h>

#include <cstring>

#include "trust/sha256_hasher.h"

namespace Utils {
namespace {

// Both encoding types, as the message and certificate-store calls here take them.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Larger certificate tables are left to the system.
constexpr uint32_t kMaxCertificateTable = 1024 * 1024;

// DER encodings of the object identifiers the signature must name.
const unsigned char kPeImageData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
const unsigned char kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// Reads at an absolute 64-bit offset given in OVERLAPPED; a short read, such as one past the end
// of the file, counts as failure.
bool ReadAt(HANDLE file, int64_t offset, void* data, DWORD size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return ::ReadFile(file, data, size, &got, &at) && got == size;
}

// Little-endian, the byte order of PE header fields.
uint32_t Le32(const unsigned char* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One DER element: its tag, where its value starts and how long it is.
struct Der {
  unsigned char tag = 0;
  const unsigned char* value = nullptr;
  size_t size = 0;
  const unsigned char* next = nullptr;
};

// The element at p, within end; false when it does not fit.
bool ReadDer(const unsigned char* p, const unsigned char* end, Der& out) {
  // At least the tag byte and the first length byte are needed.
  if (end - p < 2) return false;
  out.tag = p[0];
  size_t size = p[1];
  p += 2;
  // Long form: the low seven bits count the length bytes that follow, 1 to 4 accepted; 0x30 0x82
  // 0x01 0x00 gives size 256 with the value 4 bytes in. The indefinite form 0x80 is refused.
  if (size & 0x80) {
    const size_t bytes = size & 0x7F;
    if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - p) < bytes) return false;
    size = 0;
    for (size_t i = 0; i < bytes; ++i) size = (size << 8) | *p++;
  }
  // A value running past end fails the element, so value and next always lie within the buffer
  // given.
  if (static_cast<size_t>(end - p) < size) return false;
  out.value = p;
  out.size = size;
  out.next = p + size;
  return true;
}

bool IsOid(const Der& d, const unsigned char* oid, size_t size) {
  return d.tag == 0x06 && d.size == size && std::memcmp(d.value, oid, size) == 0;
}

std::string Hex(const unsigned char* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

// A message parameter as bytes; empty when the message has none.
std::vector<unsigned char> MessageParam(HCRYPTMSG message, DWORD type, DWORD index = 0) {
  DWORD size = 0;
  // The first call only asks the size; the second fills the buffer and may report fewer bytes,
  // hence the resize.
  if (!::CryptMsgGetParam(message, type, index, nullptr, &size) || size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!::CryptMsgGetParam(message, type, index, data.data(), &size)) return {};
  data.resize(size);
  return data;
}

// SpcIndirectDataContent: SEQUENCE { SEQUENCE { OID, ANY }, SEQUENCE {
// SEQUENCE { OID, params }, OCTET STRING } }. The SHA-256 it names for a
// PE image, or empty.
std::string PeImageDigest(const Der& content) {
  const unsigned char* end = content.value + content.size;
  Der data, dataType, digestInfo, algorithm, algorithmId, digest;
  // Each step reads inside the previous element's value, bounded by its next, so no nested element
  // reaches beyond its parent.
  if (!ReadDer(content.value, end, data) || data.tag != 0x30) return "";
  if (!ReadDer(data.value, data.next, dataType) || !IsOid(dataType, kPeImageData, sizeof(kPeImageData))) return "";
  // The digest info must be the content's last element; trailing bytes give an empty result.
  if (!ReadDer(data.next, end, digestInfo) || digestInfo.tag != 0x30 || digestInfo.next != end) return "";
  if (!ReadDer(digestInfo.value, digestInfo.next, algorithm) || algorithm.tag != 0x30) return "";
  if (!ReadDer(algorithm.value, algorithm.next, algorithmId) || !IsOid(algorithmId, kSha256, sizeof(kSha256)))
    return "";
  // Only a 32-byte OCTET STRING that fills the rest of the digest info is taken.
  if (!ReadDer(algorithm.next, digestInfo.next, digest) || digest.tag != 0x04 || digest.size != 32 ||
      digest.next != digestInfo.next)
    return "";
  return Hex(digest.value, digest.size);
}

}  // namespace

// A result with only a kind and status, used for each early exit from Read.
AuthenticodeImage AuthenticodeImage::With(Kind kind, long status) {
  AuthenticodeImage image;
  image.kind_ = kind;
  image.status_ = status;
  return image;
}

AuthenticodeImage AuthenticodeImage::Read(HANDLE file) {
  LARGE_INTEGER fileSize{};
  if (file == nullptr || file == INVALID_HANDLE_VALUE || !::GetFileSizeEx(file, &fileSize))
    return With(Kind::kInvalid, static_cast<long>(E_HANDLE));
  const int64_t size = fileSize.QuadPart;

  unsigned char dos[64];
  // Too short or without the MZ mark means not a PE image: kOther with no status.
  if (size < 64 || !ReadAt(file, 0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return With(Kind::kOther);
  // The header offset stored at 0x3C; the check below keeps the reads it leads to inside the file.
  const int64_t pe = Le32(dos + 0x3C);
  // Signature, file header and the optional header up to its data directories.
  unsigned char headers[4 + 20 + 112];
  if (pe + static_cast<int64_t>(sizeof(headers)) > size || !ReadAt(file, pe, headers, sizeof(headers)) ||
      std::memcmp(headers, "PE\0\0", 4) != 0)
    return With(Kind::kOther);
  const int64_t optional = pe + 24;
  const unsigned char* opt = headers + 24;
  const uint16_t optionalSize = Le16(headers + 4 + 16);
  const uint16_t magic = Le16(opt);
  int64_t directories = 0;
  uint32_t directoryCount = 0;
  // The two accepted magic values lay the optional header out differently: the data directories
  // start 96 or 112 bytes in, with their count in the four bytes before.
  if (magic == 0x10B) {
    directories = optional + 96;
    directoryCount = Le32(opt + 92);
  } else if (magic == 0x20B) {
    directories = optional + 112;
    directoryCount = Le32(opt + 108);
  } else {
    return With(Kind::kOther);
  }
  // Entries are 8 bytes each and the security entry has index 4; with the PE header at 0x80,
  // optional is 0x98 and in the 96-byte layout the entry is at 0x118.
  const int64_t securityEntry = directories + 4 * 8;
  if (directoryCount <= 4 || securityEntry + 8 > optional + optionalSize || securityEntry + 8 > size)
    return With(Kind::kUnsigned, static_cast<long>(TRUST_E_NOSIGNATURE));
  unsigned char entry[8];
  if (!ReadAt(file, securityEntry, entry, sizeof(entry))) return With(Kind::kInvalid, static_cast<long>(E_FAIL));
  const int64_t tableOffset = Le32(entry);
  const uint32_t tableSize = Le32(entry + 4);
  // An all-zero entry means the file carries no signature.
  if (tableOffset == 0 && tableSize == 0) return With(Kind::kUnsigned, static_cast<long>(TRUST_E_NOSIGNATURE));
  if (tableSize > kMaxCertificateTable) return With(Kind::kOther);
  // The table comes after the headers and ends the file: bytes after it
  // would be covered by nothing.
  if (tableSize < 8 || tableOffset < securityEntry + 8 || tableOffset + tableSize != size)
    return With(Kind::kInvalid, static_cast<long>(TRUST_E_BAD_DIGEST));

  std::vector<unsigned char> table(tableSize);
  if (!ReadAt(file, tableOffset, table.data(), tableSize)) return With(Kind::kInvalid, static_cast<long>(E_FAIL));
  // One WIN_CERTIFICATE: PKCS#7 signed data, padded to eight bytes at most.
  const uint32_t length = Le32(table.data());
  // The first four bytes give the certificate's length, which may leave under 8 bytes of padding
  // before the table ends: a 0x1A08-byte table accepts length 0x1A02 but not 0x1A00. The two
  // 16-bit fields after it must hold exactly the values tested.
  if (length < 8 || length > tableSize || tableSize - length >= 8 || Le16(table.data() + 4) != 0x0200 ||
      Le16(table.data() + 6) != 0x0002)
    return With(Kind::kInvalid, static_cast<long>(TRUST_E_NOSIGNATURE));

  AuthenticodeImage image;
  image.kind_ = Kind::kSigned;
  const int64_t checksum = optional + 64;
  // The digest spans the file minus the 4-byte checksum at offset 64 of the optional header, the
  // 8-byte security entry and the table: with optional at 0x98 and the entry at 0x118, [0, 0xD8),
  // [0xDC, 0x118) and [0x120, tableOffset).
  image.covered_[0] = {0, checksum};
  image.covered_[1] = {checksum + 4, securityEntry};
  image.covered_[2] = {securityEntry + 8, tableOffset};
  // Gets the signed data after the 8-byte certificate header; its outcome lives in kind_ and
  // status_, and the image is returned either way.
  image.ReadSignature(table.data() + 8, length - 8);
  return image;
}

bool AuthenticodeImage::ReadSignature(const unsigned char* data, size_t size) {
  // Each failure sets the kind and returns false; other leaves status_ as it was.
  auto invalid = [this](long status) {
    kind_ = Kind::kInvalid;
    status_ = status;
    return false;
  };
  auto other = [this] {
    kind_ = Kind::kOther;
    return false;
  };
  message_.reset(::CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!message_ || !::CryptMsgUpdate(message_.get(), data, static_cast<DWORD>(size), TRUE))
    return invalid(static_cast<long>(TRUST_E_NOSIGNATURE));
  DWORD type = 0, typeSize = sizeof(type), signers = 0, signersSize = sizeof(signers);
  if (!::CryptMsgGetParam(message_.get(), CMSG_TYPE_PARAM, 0, &type, &typeSize) || type != CMSG_SIGNED)
    return invalid(static_cast<long>(TRUST_E_NOSIGNATURE));
  // More than one signer is left to the system.
  if (!::CryptMsgGetParam(message_.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &signersSize) || signers != 1)
    return other();

  const std::vector<unsigned char> innerType = MessageParam(message_.get(), CMSG_INNER_CONTENT_TYPE_PARAM);
  const char* innerText = reinterpret_cast<const char*>(innerType.data());
  // strnlen bounds the read to the buffer, so an empty or unterminated parameter just fails the
  // comparison.
  if (std::string(innerText, strnlen(innerText, innerType.size())) != SPC_INDIRECT_DATA_OBJID)
    return invalid(static_cast<long>(TRUST_E_NOSIGNATURE));
  const std::vector<unsigned char> content = MessageParam(message_.get(), CMSG_CONTENT_PARAM);
  Der indirect;
  if (content.empty() || !ReadDer(content.data(), content.data() + content.size(), indirect) || indirect.tag != 0x30 ||
      indirect.next != content.data() + content.size())
    return invalid(static_cast<long>(TRUST_E_BAD_DIGEST));
  signedDigest_ = PeImageDigest(indirect);
  // Content that does not name a PE image with a SHA-256 digest in the expected shape is left to
  // the system.
  if (signedDigest_.empty()) return other();

  // Countersignatures (a timestamp) move the time the chain is judged at:
  // the system knows how.
  const std::vector<unsigned char> unauthenticated = MessageParam(message_.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM);
  if (!unauthenticated.empty() && reinterpret_cast<const CRYPT_ATTRIBUTES*>(unauthenticated.data())->cAttr != 0)
    return other();

  const std::vector<unsigned char> signerInfo = MessageParam(message_.get(), CMSG_SIGNER_INFO_PARAM);
  if (signerInfo.empty()) return invalid(static_cast<long>(TRUST_E_NO_SIGNER_CERT));
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfo.data());
  // The signer's digest algorithm must be SHA-256 too, the hash Sha256Hasher computes below.
  if (!info->HashAlgorithm.pszObjId || std::strcmp(info->HashAlgorithm.pszObjId, szOID_NIST_sha256) != 0)
    return other();

  // The signed attributes must name the content and carry its digest: the
  // signature covers them, and through them the content.
  std::string contentType, messageDigest;
  for (DWORD i = 0; i < info->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = info->AuthAttrs.rgAttr[i];
    // Only single-valued attributes count; when one appears twice, the later wins.
    if (attribute.cValue != 1) continue;
    const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
    Der der;
    if (!ReadDer(value.pbData, value.pbData + value.cbData, der)) continue;
    if (std::strcmp(attribute.pszObjId, szOID_PKCS_9_CONTENT_TYPE) == 0 && der.tag == 0x06)
      contentType.assign(reinterpret_cast<const char*>(der.value), der.size);
    else if (std::strcmp(attribute.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) == 0 && der.tag == 0x04)
      messageDigest = Hex(der.value, der.size);
  }
  const unsigned char kIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
  // The content-type value must equal the bytes of kIndirectData exactly.
  if (contentType != std::string(reinterpret_cast<const char*>(kIndirectData), sizeof(kIndirectData)))
    return invalid(static_cast<long>(TRUST_E_BAD_DIGEST));
  // Over the content's value, without its own tag and length.
  Sha256Hasher contentHash;
  contentHash.Update(indirect.value, indirect.size);
  // A missing digest attribute fails as a bad digest too.
  if (messageDigest.empty() || contentHash.HexDigest() != messageDigest)
    return invalid(static_cast<long>(TRUST_E_BAD_DIGEST));

  // The store reads the certificates carried inside the message, where the signer's certificate is
  // looked up by its signer info.
  store_.reset(::CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message_.get()));
  std::vector<unsigned char> signerId = MessageParam(message_.get(), CMSG_SIGNER_CERT_INFO_PARAM);
  if (!store_ || signerId.empty()) return invalid(static_cast<long>(TRUST_E_NO_SIGNER_CERT));
  signer_.reset(
      ::CertGetSubjectCertificateFromStore(store_.get(), kEncoding, reinterpret_cast<CERT_INFO*>(signerId.data())));
  if (!signer_) return invalid(static_cast<long>(TRUST_E_NO_SIGNER_CERT));
  // Verifies the signature over the signed attributes with the signer certificate; only when it
  // holds does kSigned stay.
  if (!::CryptMsgControl(message_.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, signer_.get()->pCertInfo))
    return invalid(static_cast<long>(TRUST_E_BAD_DIGEST));
  return true;
}

bool AuthenticodeImage::DigestMatches(const std::string& hexDigest) const {
  // False for anything but a fully checked signature; the text must match exactly, lowercase hex
  // as Hex writes it.
  return kind_ == Kind::kSigned && !signedDigest_.empty() && hexDigest == signedDigest_;
}

}  // namespace Utils
