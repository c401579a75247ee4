#include "trust/publisher_check.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trust/authenticode.h"
#include "trust/certificate.h"
#include "trust/sha256_hasher.h"
#include "utils/digest.h"
#include "utils/handle.h"
#include "utils/log.h"

namespace Utils {
namespace {

// wintrust.dll is no known system library: loading it from the system
// folder by name keeps a planted copy beside the installer out.
struct TrustApi {
  using VerifyFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
  using ProvDataFn = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
  using SignerFn = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
  using CertFn = CRYPT_PROVIDER_CERT*(WINAPI*)(CRYPT_PROVIDER_SGNR*, DWORD);

  HMODULE module = nullptr;
  VerifyFn verify = nullptr;
  ProvDataFn provData = nullptr;
  SignerFn signer = nullptr;
  CertFn cert = nullptr;

  TrustApi() {
    module = ::LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return;
    verify = reinterpret_cast<VerifyFn>(reinterpret_cast<void*>(::GetProcAddress(module, "WinVerifyTrust")));
    provData = reinterpret_cast<ProvDataFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "WTHelperProvDataFromStateData")));
    signer =
        reinterpret_cast<SignerFn>(reinterpret_cast<void*>(::GetProcAddress(module, "WTHelperGetProvSignerFromChain")));
    cert = reinterpret_cast<CertFn>(reinterpret_cast<void*>(::GetProcAddress(module, "WTHelperGetProvCertFromChain")));
  }
  bool Ready() const { return verify && provData && signer && cert; }
  // Kept loaded for the life of the process: one check may follow another.
  static const TrustApi& Get() {
    static const TrustApi api;
    return api;
  }
};

// The verification's state, released however the check ends.
class TrustState {
 public:
  TrustState(const TrustApi& api, HANDLE file, const std::wstring& path) : api_(api) {
    fileInfo_.cbStruct = sizeof(fileInfo_);
    fileInfo_.pcwszFilePath = path.c_str();
    fileInfo_.hFile = file;
    data_.cbStruct = sizeof(data_);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &fileInfo_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    // Nothing is fetched from the network: the installer may run offline,
    // and a server's answer must not decide what runs.
    data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    status_ = api_.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~TrustState() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    api_.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  TrustState(const TrustState&) = delete;
  TrustState& operator=(const TrustState&) = delete;

  LONG Status() const { return status_; }
  CRYPT_PROVIDER_SGNR* Signer() const {
    if (!data_.hWVTStateData) return nullptr;
    CRYPT_PROVIDER_DATA* provider = api_.provData(data_.hWVTStateData);
    return provider ? api_.signer(provider, 0, FALSE, 0) : nullptr;
  }
  PCCERT_CONTEXT SignerCert() const {
    CRYPT_PROVIDER_SGNR* signer = Signer();
    if (!signer) return nullptr;
    CRYPT_PROVIDER_CERT* cert = api_.cert(signer, 0);
    return cert ? cert->pCert : nullptr;
  }

 private:
  const TrustApi& api_;
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO fileInfo_ = {};
  WINTRUST_DATA data_ = {};
  LONG status_ = 0;
};

SignatureProblem ProblemOf(LONG status) {
  switch (status) {
    case static_cast<LONG>(TRUST_E_NOSIGNATURE):
    case static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN):
    case static_cast<LONG>(TRUST_E_PROVIDER_UNKNOWN):
      return SignatureProblem::Unsigned;
    case static_cast<LONG>(CERT_E_UNTRUSTEDROOT):
    case static_cast<LONG>(CERT_E_CHAINING):
    case static_cast<LONG>(CERT_E_EXPIRED):
    case static_cast<LONG>(CERT_E_UNTRUSTEDTESTROOT):
    case static_cast<LONG>(CERT_E_REVOKED):
    case static_cast<LONG>(CERT_E_WRONG_USAGE):
    case static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST):
    case static_cast<LONG>(TRUST_E_CERT_SIGNATURE):
      return SignatureProblem::Untrusted;
    default:
      return SignatureProblem::Invalid;
  }
}

// One DER element inside [at, end): its tag, and its contents in
// [contents, next). False when it does not fit.
bool NextElement(const unsigned char*& at, const unsigned char* end, unsigned char& tag, const unsigned char*& contents,
                 const unsigned char*& next) {
  if (end - at < 2) return false;
  tag = at[0];
  size_t length = at[1];
  const unsigned char* p = at + 2;
  if (length & 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || static_cast<size_t>(end - p) < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | *p++;
  }
  if (static_cast<size_t>(end - p) < length) return false;
  contents = p;
  next = p + length;
  at = next;
  return true;
}

// A directory string's value as wide text, every character of it.
bool DirectoryString(unsigned char tag, const unsigned char* data, size_t size, std::wstring& text) {
  switch (tag) {
    case 0x0C: {  // UTF8String
      if (size == 0) return true;
      const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(data),
                                          static_cast<int>(size), nullptr, 0);
      if (n <= 0) return false;
      std::wstring wide(static_cast<size_t>(n), L'\0');
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(data), static_cast<int>(size),
                            &wide[0], n);
      text += wide;
      return true;
    }
    case 0x1E:  // BMPString, big-endian
      if (size % 2) return false;
      for (size_t i = 0; i < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] << 8 | data[i + 1]));
      return true;
    case 0x13:  // PrintableString
    case 0x14:  // TeletexString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      for (size_t i = 0; i < size; ++i) text.push_back(static_cast<wchar_t>(data[i]));
      return true;
    default:
      return false;
  }
}

// The common name of the subject as a whole, read from the certificate's
// own bytes: the system's name functions end at an embedded NUL (and do
// not agree on a terminator), so "Name" NUL "anything" would read as
// "Name". Several common names are joined by a NUL, which no configured
// name contains; an unreadable name is empty.
std::wstring CommonName(PCCERT_CONTEXT cert) {
  static const unsigned char kCommonNameOid[] = {0x55, 0x04, 0x03};
  const CERT_NAME_BLOB& subject = cert->pCertInfo->Subject;
  const unsigned char* at = subject.pbData;
  const unsigned char* end = at + subject.cbData;
  unsigned char tag = 0;
  const unsigned char *rdns = nullptr, *rdnsEnd = nullptr;
  if (!NextElement(at, end, tag, rdns, rdnsEnd) || tag != 0x30) return L"";
  std::wstring common;
  bool found = false;
  const unsigned char *set = nullptr, *setEnd = nullptr;
  for (const unsigned char* r = rdns; r < rdnsEnd;) {
    if (!NextElement(r, rdnsEnd, tag, set, setEnd) || tag != 0x31) return L"";
    const unsigned char *attr = nullptr, *attrEnd = nullptr;
    for (const unsigned char* a = set; a < setEnd;) {
      if (!NextElement(a, setEnd, tag, attr, attrEnd) || tag != 0x30) return L"";
      const unsigned char *oid = nullptr, *oidEnd = nullptr, *value = nullptr, *valueEnd = nullptr;
      const unsigned char* f = attr;
      unsigned char valueTag = 0;
      if (!NextElement(f, attrEnd, tag, oid, oidEnd) || tag != 0x06 ||
          !NextElement(f, attrEnd, valueTag, value, valueEnd))
        return L"";
      if (oidEnd - oid != sizeof(kCommonNameOid) || std::memcmp(oid, kCommonNameOid, sizeof(kCommonNameOid)) != 0)
        continue;
      if (found) common.push_back(L'\0');
      found = true;
      if (!DirectoryString(valueTag, value, static_cast<size_t>(valueEnd - value), common)) return L"";
    }
  }
  return common;
}

// The chain of the signer's certificate, built by this program against the
// system's trusted roots: the system's verification alone does not insist on
// a trusted root everywhere. The signature's own certificates may supply
// intermediates, never the root.
LONG CheckChain(PCCERT_CONTEXT cert, const FILETIME* asOf) {
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING)};
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  FILETIME when = {};
  if (asOf && (asOf->dwLowDateTime || asOf->dwHighDateTime))
    when = *asOf;
  else
    ::GetSystemTimeAsFileTime(&when);
  UniqueCertChain chain;
  PCCERT_CHAIN_CONTEXT raw = nullptr;
  // In the machine's context: a root that only the current user's store
  // holds (anything the user, or a program of the user's, can add without
  // elevation) makes no publisher.
  if (!::CertGetCertificateChain(HCCE_LOCAL_MACHINE, cert, &when, cert->hCertStore, &para, 0, nullptr, &raw))
    return static_cast<LONG>(::GetLastError() ? HRESULT_FROM_WIN32(::GetLastError()) : CERT_E_CHAINING);
  chain.reset(raw);

  CERT_CHAIN_POLICY_PARA policyPara = {};
  policyPara.cbSize = sizeof(policyPara);
  CERT_CHAIN_POLICY_STATUS policyStatus = {};
  policyStatus.cbSize = sizeof(policyStatus);
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &policyPara, &policyStatus))
    return static_cast<LONG>(CERT_E_CHAINING);
  if (policyStatus.dwError != 0) return static_cast<LONG>(policyStatus.dwError);

  // Revocation is not asked for (offline), so its "unknown" bits say nothing.
  const DWORD ignored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  const DWORD errors = chain.get()->TrustStatus.dwErrorStatus & ~ignored;
  if (errors == 0) return 0;
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<LONG>(CERT_E_EXPIRED);
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return static_cast<LONG>(CERT_E_UNTRUSTEDROOT);
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<LONG>(CERT_E_WRONG_USAGE);
  return static_cast<LONG>(CERT_E_CHAINING);
}

std::string Thumbprint(PCCERT_CONTEXT cert) {
  Sha256Hasher hasher;
  hasher.Update(cert->pbCertEncoded, cert->cbCertEncoded);
  return hasher.HexDigest();
}

}  // namespace

std::vector<std::string> ParseThumbprints(const std::wstring& text) {
  std::vector<std::string> list;
  std::string current;
  bool bad = false;
  auto finish = [&]() {
    if (!bad && current.size() == 64) list.push_back(current);
    current.clear();
    bad = false;
  };
  for (wchar_t c : text) {
    if (c == L',' || c == L';' || c == L' ' || c == L'\t') {
      finish();
    } else if (c == L':') {
      continue;
    } else if (c < 128 && std::isxdigit(static_cast<int>(c))) {
      current.push_back(static_cast<char>(std::tolower(static_cast<int>(c))));
    } else {
      bad = true;
    }
  }
  finish();
  return list;
}

std::wstring SignatureVerdict::Describe() const {
  const wchar_t* what = L"";
  switch (problem) {
    case SignatureProblem::None:
      what = L"签名校验通过";
      break;
    case SignatureProblem::Unsigned:
      what = L"签名校验失败：文件未签名";
      break;
    case SignatureProblem::Invalid:
      what = L"签名校验失败：签名无效或文件已被改动";
      break;
    case SignatureProblem::Untrusted:
      what = L"签名校验失败：签名证书不受信任";
      break;
    case SignatureProblem::OtherSigner:
      what = L"签名校验失败：签名者不是本产品的发布者";
      break;
  }
  wchar_t code[32] = {};
  std::swprintf(code, 32, L" (0x%08lX)", static_cast<unsigned long>(status));
  std::wstring text = what;
  if (status != 0) text += code;
  if (!signerName.empty()) {
    // A NUL inside the name would end the log record there.
    text += L" ";
    for (wchar_t c : signerName) text += c == L'\0' ? std::wstring(L"\\0") : std::wstring(1, c);
  }
  if (problem == SignatureProblem::OtherSigner && !thumbprint.empty())
    text += L" " + std::wstring(thumbprint.begin(), thumbprint.end());
  return text;
}

namespace {

// The signer found good so far against the chain and the policy.
void JudgeSigner(PCCERT_CONTEXT cert, const FILETIME* asOf, const PublisherPolicy& policy, SignatureVerdict& verdict) {
  verdict.signerName = CommonName(cert);
  verdict.thumbprint = Thumbprint(cert);
  const LONG chain = CheckChain(cert, asOf);
  if (chain != 0) {
    verdict.problem = SignatureProblem::Untrusted;
    verdict.status = chain;
    return;
  }
  const bool nameMatches = policy.subjectName.empty() || verdict.signerName == policy.subjectName;
  const bool printMatches =
      policy.thumbprints.empty() ||
      (!verdict.thumbprint.empty() &&
       std::find(policy.thumbprints.begin(), policy.thumbprints.end(), verdict.thumbprint) != policy.thumbprints.end());
  if (!nameMatches || !printMatches) verdict.problem = SignatureProblem::OtherSigner;
}

// The system's verification, for what the program's own reading leaves to it.
SignatureVerdict VerifyWithSystem(HANDLE file, const std::wstring& path, const PublisherPolicy& policy) {
  SignatureVerdict verdict;
  const TrustApi& api = TrustApi::Get();
  if (!api.Ready()) {
    verdict.problem = SignatureProblem::Invalid;
    verdict.status = static_cast<long>(TRUST_E_PROVIDER_UNKNOWN);
    return verdict;
  }
  TrustState state(api, file, path);
  if (state.Status() != 0) {
    verdict.status = state.Status();
    verdict.problem = ProblemOf(state.Status());
    return verdict;
  }
  PCCERT_CONTEXT cert = state.SignerCert();
  if (!cert) {
    verdict.problem = SignatureProblem::Invalid;
    verdict.status = static_cast<long>(TRUST_E_NO_SIGNER_CERT);
    return verdict;
  }
  const CRYPT_PROVIDER_SGNR* signer = state.Signer();
  JudgeSigner(cert, signer ? &signer->sftVerifyAsOf : nullptr, policy, verdict);
  return verdict;
}

// The digest a download names, fed beside the signature's.
class NamedDigest {
 public:
  explicit NamedDigest(DigestKind kind) {
    if (kind == DigestKind::kMd5) md5_ = std::make_unique<Md5Hasher>();
    if (kind == DigestKind::kSha256) sha256_ = std::make_unique<Sha256Hasher>();
  }
  void Update(const unsigned char* data, size_t size) {
    if (md5_) md5_->Update(data, size);
    if (sha256_) sha256_->Update(data, size);
  }
  std::string HexDigest() {
    if (md5_) return md5_->HexDigest();
    if (sha256_) return sha256_->HexDigest();
    return "";
  }

 private:
  std::unique_ptr<Md5Hasher> md5_;
  std::unique_ptr<Sha256Hasher> sha256_;
};

using BlockTaker = std::function<void(const unsigned char* data, size_t size, int64_t offset)>;

// Reads the file to its end once, through a handle of its own so that the
// caller's file pointer stays where it was, and hands every block to here
// and, on a thread of its own, to beside (when given): two digests take
// about as long as the slower one. False unless every byte was read.
bool ReadOnce(HANDLE file, const BlockTaker& here, const BlockTaker& beside) {
  UniqueFileHandle own(::ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_SEQUENTIAL_SCAN));
  if (!own) return false;
  // Two blocks: the next is read while the thread beside hashes the last.
  std::unique_ptr<unsigned char[]> blocks[2] = {std::make_unique<unsigned char[]>(kFileBlockSize),
                                                std::make_unique<unsigned char[]>(kFileBlockSize)};
  std::mutex lock;
  std::condition_variable changed;
  const unsigned char* postedData = nullptr;
  size_t postedSize = 0;
  int64_t postedOffset = 0;
  uint64_t posted = 0, done = 0;
  bool finished = false;
  std::thread worker;
  if (beside) {
    worker = std::thread([&] {
      std::unique_lock<std::mutex> hold(lock);
      for (;;) {
        changed.wait(hold, [&] { return posted > done || finished; });
        if (posted == done) return;
        const unsigned char* data = postedData;
        const size_t size = postedSize;
        const int64_t offset = postedOffset;
        hold.unlock();
        beside(data, size, offset);
        hold.lock();
        ++done;
        changed.notify_all();
      }
    });
  }
  bool complete = false;
  int64_t offset = 0;
  for (unsigned n = 0;; ++n) {
    unsigned char* block = blocks[n & 1].get();
    DWORD got = 0;
    if (!::ReadFile(own.get(), block, static_cast<DWORD>(kFileBlockSize), &got, nullptr)) break;
    if (got == 0) {
      complete = true;
      break;
    }
    if (beside) {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return done == posted; });
      postedData = block;
      postedSize = got;
      postedOffset = offset;
      ++posted;
      changed.notify_all();
    }
    here(block, got, offset);
    offset += got;
  }
  if (beside) {
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return done == posted; });
      finished = true;
    }
    changed.notify_all();
    worker.join();
  }
  return complete;
}

}  // namespace

namespace {

ProgramCheck Check(HANDLE file, const std::wstring& path, DigestKind digest, const PublisherPolicy& policy,
                   bool signature) {
  ProgramCheck check;
  if (file == nullptr || file == INVALID_HANDLE_VALUE) {
    if (signature) {
      check.signature.problem = SignatureProblem::Invalid;
      check.signature.status = static_cast<long>(E_HANDLE);
    }
    return check;
  }
  AuthenticodeImage image;
  if (signature) {
    image = AuthenticodeImage::Read(file);
    if (image.kind() == AuthenticodeImage::Kind::kOther) {
      // The system reads the file on its own; the digest meanwhile.
      std::thread hashing([&check, file, digest] {
        if (digest == DigestKind::kMd5) check.digest = HandleMd5(file);
        if (digest == DigestKind::kSha256) check.digest = HandleSha256(file);
      });
      check.signature = VerifyWithSystem(file, path, policy);
      hashing.join();
      return check;
    }
    if (image.kind() != AuthenticodeImage::Kind::kSigned) {
      check.signature.problem =
          image.kind() == AuthenticodeImage::Kind::kUnsigned ? SignatureProblem::Unsigned : SignatureProblem::Invalid;
      check.signature.status = image.status();
    }
  }
  const bool signedImage = signature && image.kind() == AuthenticodeImage::Kind::kSigned;
  if (digest == DigestKind::kNone && !signedImage) return check;

  // One read of the held bytes for both digests.
  NamedDigest named(digest);
  Sha256Hasher covered;
  const BlockTaker takeNamed = [&named](const unsigned char* data, size_t size, int64_t) { named.Update(data, size); };
  const BlockTaker takeCovered = [&image, &covered](const unsigned char* data, size_t size, int64_t offset) {
    image.Covered(offset, data, size, [&covered](const unsigned char* part, size_t n) { covered.Update(part, n); });
  };
  const bool read = !signedImage                  ? ReadOnce(file, takeNamed, nullptr)
                    : digest == DigestKind::kNone ? ReadOnce(file, takeCovered, nullptr)
                                                  : ReadOnce(file, takeNamed, takeCovered);
  const std::string namedDigest = named.HexDigest();
  if (read) check.digest = namedDigest;
  if (!signedImage) return check;

  // A file that cannot be read to its end proves nothing.
  if (!read || !image.DigestMatches(covered.HexDigest())) {
    check.signature.problem = SignatureProblem::Invalid;
    check.signature.status = static_cast<long>(TRUST_E_BAD_DIGEST);
    return check;
  }
  // No timestamp: the signer's certificate must be good now.
  JudgeSigner(image.signer(), nullptr, policy, check.signature);
  return check;
}

}  // namespace

SignatureVerdict VerifyPublisher(HANDLE file, const std::wstring& path, const PublisherPolicy& policy) {
  return Check(file, path, DigestKind::kNone, policy, true).signature;
}

ProgramCheck CheckProgram(HANDLE file, const std::wstring& path, DigestKind digest, const PublisherPolicy& policy) {
  return Check(file, path, digest, policy, policy.Named());
}

}  // namespace Utils
