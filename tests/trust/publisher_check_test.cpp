// The publisher check against programs signed at build time by the test
// publisher, by other certificates of its root, by a root nobody trusts (or
// only the current user does), by an expired certificate and by one whose
// name hides a NUL; and the SHA-256 digest it and the downloads use.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "trust/publisher_check.h"
#include "trust/sha256_hasher.h"
#include "utils/folders.h"
#include "utils/handle.h"
#include "utils/process.h"
#include "utils/text.h"

namespace {

using Utils::SignatureProblem;

const wchar_t kPublisher[] = L"Lumavox Test Publisher";

std::wstring Child(const std::wstring& state) {
  return test::BuildPath(L"tests/fixtures/signing/signed/child_" + state + L".exe");
}

// The SHA-256 thumbprint of a test signer, as the build wrote it.
std::string ThumbprintOf(const std::wstring& signer) {
  Utils::UniqueFileHandle file(
      ::CreateFileW(test::BuildPath(L"tests/fixtures/signing/pki/" + signer + L".sha256").c_str(), GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  char text[64] = {};
  DWORD got = 0;
  if (!file || !::ReadFile(file.get(), text, sizeof(text), &got, nullptr) || got != sizeof(text)) return "";
  return std::string(text, sizeof(text));
}

// A test signer's certificate, as the build made it (empty when unreadable).
std::string CertificateOf(const std::wstring& signer) {
  std::ifstream in(std::filesystem::path(test::BuildPath(L"tests/fixtures/signing/pki/" + signer + L".pem")),
                   std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return "";
  std::string der(size, '\0');
  if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(&der[0]), &size,
                              nullptr, nullptr))
    return "";
  der.resize(size);
  return der;
}

// Held the way the launch paths hold a program: readable, not writable or
// deletable by anyone else until the check is over.
Utils::UniqueFileHandle Hold(const std::wstring& path) {
  return Utils::UniqueFileHandle(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

Utils::SignatureVerdict Verify(const std::wstring& path, const Utils::PublisherPolicy& policy) {
  Utils::UniqueFileHandle file = Hold(path);
  EXPECT_TRUE(file) << Utils::WideToNarrow(path, 65001);
  return Utils::VerifyPublisher(file.get(), path, policy);
}

const char* Name(SignatureProblem p) {
  switch (p) {
    case SignatureProblem::None:
      return "None";
    case SignatureProblem::Unsigned:
      return "Unsigned";
    case SignatureProblem::Invalid:
      return "Invalid";
    case SignatureProblem::Untrusted:
      return "Untrusted";
    case SignatureProblem::OtherSigner:
      return "OtherSigner";
  }
  return "?";
}

struct Case {
  const wchar_t* state;
  SignatureProblem expected;
};

TEST(VerifyPublisher, NamedPublisherRunsAndEverythingElseIsRefused) {
  Utils::PublisherPolicy byName;
  byName.subjectName = kPublisher;
  const Case cases[] = {
      {L"publisher", SignatureProblem::None},
      {L"renewed", SignatureProblem::None},  // same name, new key
      {L"unsigned", SignatureProblem::Unsigned},
      {L"altered", SignatureProblem::Invalid},
      {L"foreign", SignatureProblem::OtherSigner},
      {L"rogue", SignatureProblem::Untrusted},      // right name, root not trusted
      {L"expired", SignatureProblem::Untrusted},    // right name and root, no timestamp
      {L"nulname", SignatureProblem::OtherSigner},  // the right name up to a NUL, then more
      // A SHA-1 file digest: judged by the system's verification.
      {L"sha1", SignatureProblem::None},
      {L"sha1_altered", SignatureProblem::Invalid},
  };
  for (const Case& c : cases) {
    const Utils::SignatureVerdict verdict = Verify(Child(c.state), byName);
    EXPECT_STREQ(Name(verdict.problem), Name(c.expected))
        << Utils::WideToNarrow(c.state, 65001) << ": " << Utils::WideToNarrow(verdict.Describe(), 65001);
    EXPECT_EQ(verdict.Trusted(), c.expected == SignatureProblem::None);
    if (c.expected != SignatureProblem::None) {
      EXPECT_FALSE(verdict.Describe().empty());
    }
  }
}

TEST(VerifyPublisher, ThumbprintListNamesTheCertificatesThatMayRun) {
  const std::string publisher = ThumbprintOf(L"publisher");
  const std::string renewed = ThumbprintOf(L"renewed");
  ASSERT_EQ(publisher.size(), 64u);
  ASSERT_EQ(renewed.size(), 64u);

  Utils::PublisherPolicy both;  // a renewal being rolled out: the second of two
  both.thumbprints = {publisher, renewed};
  const Utils::SignatureVerdict second = Verify(Child(L"renewed"), both);
  EXPECT_TRUE(second.Trusted()) << Utils::WideToNarrow(second.Describe(), 65001);
  EXPECT_EQ(second.thumbprint, renewed);

  Utils::PublisherPolicy renewedOnly;
  renewedOnly.thumbprints = {renewed};
  EXPECT_STREQ(Name(Verify(Child(L"publisher"), renewedOnly).problem), "OtherSigner");

  // Name and list together: both must hold.
  Utils::PublisherPolicy nameAndList;
  nameAndList.subjectName = kPublisher;
  nameAndList.thumbprints = {ThumbprintOf(L"foreign")};
  EXPECT_STREQ(Name(Verify(Child(L"publisher"), nameAndList).problem), "OtherSigner");
  nameAndList.subjectName = L"Other Test Publisher";
  EXPECT_TRUE(Verify(Child(L"foreign"), nameAndList).Trusted());

  // A listed thumbprint does not make an untrusted chain good.
  Utils::PublisherPolicy rogue;
  rogue.thumbprints = {ThumbprintOf(L"rogue")};
  EXPECT_STREQ(Name(Verify(Child(L"rogue"), rogue).problem), "Untrusted");
}

TEST(VerifyPublisher, ChecksTheBytesOfTheHandleNotOfANameThatMoved) {
  // The handle is what counts: a path that names another file by now changes nothing.
  test::TempDir dir;
  const std::wstring copy = dir / L"program.exe";
  ASSERT_TRUE(::CopyFileW(Child(L"publisher").c_str(), copy.c_str(), FALSE));
  Utils::UniqueFileHandle held = Hold(copy);
  ASSERT_TRUE(held);
  Utils::PublisherPolicy byName;
  byName.subjectName = kPublisher;
  EXPECT_TRUE(Utils::VerifyPublisher(held.get(), Child(L"unsigned"), byName).Trusted());
  // While held, nobody replaces or deletes it.
  EXPECT_FALSE(::DeleteFileW(copy.c_str()));
  EXPECT_EQ(::CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr),
            INVALID_HANDLE_VALUE);

  EXPECT_STREQ(Name(Utils::VerifyPublisher(INVALID_HANDLE_VALUE, copy, byName).problem), "Invalid");
}

const char* UserRootMode() {
  const char* value = std::getenv("LUMAVOX_USER_ROOT_CHILD");
  return value ? value : "";
}

// Runs a command line to its end: its exit code, and its output in output.
DWORD RunToEnd(const std::wstring& commandLine, std::string& output) {
  Utils::Process child;
  child.Launch(commandLine, Utils::SystemFolder());
  char block[4096];
  DWORD got = 0;
  while (::ReadFile(child.Output(), block, sizeof(block), &got, nullptr) && got > 0) output.append(block, got);
  ::WaitForSingleObject(child.ProcessHandle(), INFINITE);
  return child.ExitCode();
}

// Anything the user (or a program of the user's) adds to the user's own
// root store, without elevation, makes no publisher. The system reads the
// stores once per process: a child process checks after the root was added.
TEST(VerifyPublisher, RootOnlyTheUserTrustsMakesNoPublisher) {
  if (*UserRootMode()) GTEST_SKIP();
  const std::wstring helper = L"\"" + test::BuildPath(L"tests/fixtures/signing/trust_test_root.exe") + L"\" ";
  const std::wstring root = L"\"" + test::BuildPath(L"tests/fixtures/signing/pki/untrusted_root.der") + L"\"";
  std::string output;
  ASSERT_EQ(RunToEnd(helper + L"--user " + root, output), 0u) << output;

  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ::SetEnvironmentVariableW(L"LUMAVOX_USER_ROOT_CHILD", L"check");
  std::string checked;
  const DWORD code = RunToEnd(L"\"" + std::wstring(self) + L"\" --gtest_filter=UserRootChild.Check", checked);
  ::SetEnvironmentVariableW(L"LUMAVOX_USER_ROOT_CHILD", nullptr);
  std::string removed;
  EXPECT_EQ(RunToEnd(helper + L"--remove " + root, removed), 0u) << removed;

  EXPECT_EQ(code, 0u) << checked;
  EXPECT_NE(checked.find("[  PASSED  ] 1 test"), std::string::npos) << checked;
}

TEST(UserRootChild, Check) {
  if (std::string(UserRootMode()) != "check") GTEST_SKIP();
  // The user's own context trusts the rogue signer's root now...
  const std::string der = CertificateOf(L"rogue");
  ASSERT_FALSE(der.empty());
  PCCERT_CONTEXT rogue = ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()));
  ASSERT_NE(rogue, nullptr);
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof(para);
  auto rootTrusted = [&](HCERTCHAINENGINE engine) {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(engine, rogue, nullptr, nullptr, &para, 0, nullptr, &chain) || !chain) return false;
    // Without the root the chain ends short of one.
    const bool trusted =
        (chain->TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
    ::CertFreeCertificateChain(chain);
    return trusted;
  };
  EXPECT_TRUE(rootTrusted(HCCE_CURRENT_USER));
  // ...the machine's does not, and that is the context that counts.
  EXPECT_FALSE(rootTrusted(HCCE_LOCAL_MACHINE));
  ::CertFreeCertificateContext(rogue);

  Utils::PublisherPolicy byName;
  byName.subjectName = kPublisher;
  const Utils::SignatureVerdict verdict = Verify(Child(L"rogue"), byName);
  EXPECT_STREQ(Name(verdict.problem), "Untrusted") << Utils::WideToNarrow(verdict.Describe(), 65001);
  EXPECT_TRUE(Verify(Child(L"publisher"), byName).Trusted());  // its root is the machine's
}

// The signature is read by the program itself: every byte it covers counts,
// the two header fields it leaves out do not, and nothing may hide after it.
TEST(VerifyPublisher, EveryByteTheSignatureCoversCounts) {
  std::ifstream in(std::filesystem::path(Child(L"publisher")), std::ios::binary);
  const std::string signedBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(signedBytes.size(), 0x200u);
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(signedBytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(signedBytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(signedBytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(signedBytes[at + 3])) << 24;
  };
  const size_t pe = le32(0x3C);
  const size_t optional = pe + 24;
  ASSERT_EQ(signedBytes[optional], 0x0B);
  ASSERT_EQ(signedBytes[optional + 1], 0x02);  // PE32+
  const size_t checksum = optional + 64;
  const size_t securityEntry = optional + 112 + 4 * 8;
  const size_t table = le32(securityEntry);
  ASSERT_EQ(table + le32(securityEntry + 4), signedBytes.size());

  // Where the signature keeps the file's digest, the digest of what it
  // signs, and the signer's signature value (at the end of the message).
  const char kSha256DigestInfo[] = "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20";
  const char kMessageDigest[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04\x31\x22\x04\x20";
  const size_t fileDigest = signedBytes.find(std::string(kSha256DigestInfo, sizeof(kSha256DigestInfo) - 1), table);
  const size_t contentDigest = signedBytes.find(std::string(kMessageDigest, sizeof(kMessageDigest) - 1), table);
  ASSERT_NE(fileDigest, std::string::npos);
  ASSERT_NE(contentDigest, std::string::npos);
  const size_t signatureEnd = table + le32(table);

  // The sections: a byte inside the last one, and the header's room
  // between the section table and the first section's bytes, which the
  // digest covers as well.
  const size_t sections =
      static_cast<unsigned char>(signedBytes[pe + 6]) | static_cast<unsigned char>(signedBytes[pe + 7]) << 8;
  const size_t optionalSize =
      static_cast<unsigned char>(signedBytes[pe + 20]) | static_cast<unsigned char>(signedBytes[pe + 21]) << 8;
  const size_t sectionTable = optional + optionalSize;
  ASSERT_GT(sections, 0u);
  const size_t lastSection = sectionTable + 40 * (sections - 1);
  const size_t lastSectionMiddle = le32(lastSection + 20) + le32(lastSection + 16) / 2;
  const size_t headerGap = sectionTable + 40 * sections + 8;
  ASSERT_LT(headerGap, le32(sectionTable + 20));
  ASSERT_LT(lastSectionMiddle, table);
  const size_t importEntry = optional + 112 + 1 * 8;
  // The signer's serial number as the signature names it (after the
  // certificate, which carries it too), swapped for another one of the
  // same root's.
  auto serialOf = [](const std::wstring& signer) {
    const std::string der = CertificateOf(signer);
    std::string serial;
    PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                         static_cast<DWORD>(der.size()));
    if (!cert) return serial;
    const CRYPT_INTEGER_BLOB& blob = cert->pCertInfo->SerialNumber;  // least significant byte first
    for (DWORD i = blob.cbData; i > 0; --i) serial.push_back(static_cast<char>(blob.pbData[i - 1]));
    ::CertFreeCertificateContext(cert);
    return serial;
  };
  const std::string ownSerial = serialOf(L"publisher");
  const std::string otherSerial = serialOf(L"renewed");
  ASSERT_FALSE(ownSerial.empty());
  ASSERT_EQ(ownSerial.size(), otherSerial.size());
  const size_t signerSerial = signedBytes.rfind(ownSerial);
  ASSERT_GT(signerSerial, signedBytes.find(ownSerial, table));  // named twice: the certificate, then the signer
  std::string swappedSerial = signedBytes;
  swappedSerial.replace(signerSerial, otherSerial.size(), otherSerial);

  auto flip = [](std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
  };
  const struct {
    const char* name;
    std::string bytes;
    SignatureProblem expected;
  } cases[] = {
      {"the header checksum changed", flip(signedBytes, checksum), SignatureProblem::None},
      {"a byte of the DOS header", flip(signedBytes, 2), SignatureProblem::Invalid},
      {"a byte inside the last section", flip(signedBytes, lastSectionMiddle), SignatureProblem::Invalid},
      {"a byte between the section table and the sections", flip(signedBytes, headerGap), SignatureProblem::Invalid},
      {"the import table's directory entry", flip(signedBytes, importEntry), SignatureProblem::Invalid},
      {"the signer's serial number swapped", swappedSerial, SignatureProblem::Invalid},
      {"the last byte before the signature", flip(signedBytes, table - 1), SignatureProblem::Invalid},
      {"the signed digest of the file", flip(signedBytes, fileDigest + 15), SignatureProblem::Invalid},
      {"the digest of the signed content", flip(signedBytes, contentDigest + 13), SignatureProblem::Invalid},
      {"the signer's signature value", flip(signedBytes, signatureEnd - 16), SignatureProblem::Invalid},
      {"the signature's length", flip(signedBytes, table), SignatureProblem::Invalid},
      {"the certificate table's place", flip(signedBytes, securityEntry), SignatureProblem::Invalid},
      {"data after the signature", signedBytes + std::string(8, '\0'), SignatureProblem::Invalid},
      {"the signature cut short", signedBytes.substr(0, signedBytes.size() - 8), SignatureProblem::Invalid},
      {"no signature left", signedBytes.substr(0, table), SignatureProblem::Invalid},
  };
  Utils::PublisherPolicy byName;
  byName.subjectName = kPublisher;
  test::TempDir dir;
  for (const auto& c : cases) {
    const std::wstring path = dir / L"variant.exe";
    ASSERT_TRUE(test::WriteFileBytes(path, c.bytes));
    const Utils::SignatureVerdict verdict = Verify(path, byName);
    EXPECT_STREQ(Name(verdict.problem), Name(c.expected))
        << c.name << ": " << Utils::WideToNarrow(verdict.Describe(), 65001);
  }
}

// The one read that takes the URL's digest beside the signature's: the
// same digests as alone, whatever the signature says.
TEST(CheckProgram, TakesTheNamedDigestInTheSameRead) {
  Utils::PublisherPolicy byName;
  byName.subjectName = kPublisher;
  for (const wchar_t* state : {L"publisher", L"unsigned", L"altered"}) {
    SCOPED_TRACE(Utils::WideToNarrow(state, 65001));
    Utils::UniqueFileHandle file = Hold(Child(state));
    ASSERT_TRUE(file);
    const std::string md5 = Utils::HandleMd5(file.get());
    const std::string sha = Utils::HandleSha256(file.get());
    const Utils::ProgramCheck both = Utils::CheckProgram(file.get(), Child(state), Utils::DigestKind::kMd5, byName);
    EXPECT_EQ(both.digest, md5);
    EXPECT_EQ(both.signature.Trusted(), std::wstring(state) == L"publisher");
    EXPECT_EQ(Utils::CheckProgram(file.get(), Child(state), Utils::DigestKind::kSha256, byName).digest, sha);
    // Nobody named: the digest alone, and no verdict against anything.
    const Utils::ProgramCheck digestOnly =
        Utils::CheckProgram(file.get(), Child(state), Utils::DigestKind::kSha256, Utils::PublisherPolicy{});
    EXPECT_EQ(digestOnly.digest, sha);
    EXPECT_TRUE(digestOnly.signature.Trusted());
  }
}

TEST(ParseThumbprints, TakesTheWaysPeopleWriteThem) {
  const std::string a(64, 'a');
  const std::string b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::wstring bUpperColons =
      L"01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";
  const struct {
    std::wstring text;
    std::vector<std::string> expected;
  } cases[] = {
      {L"", {}},
      {std::wstring(64, L'A'), {a}},
      {std::wstring(64, L'a') + L", " + bUpperColons, {a, b}},
      {std::wstring(64, L'a') + L";" + std::wstring(63, L'b'), {a}},  // too short: dropped
      {std::wstring(63, L'a') + L"g", {}},                            // not hex
      {std::wstring(64, L'a') + L"\t" + std::wstring(64, L'a') + L"0", {a}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::ParseThumbprints(c.text), c.expected) << Utils::WideToNarrow(c.text, 65001);
}

TEST(Sha256, MatchesReferenceVectorsWholeAndInPieces) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    Utils::Sha256Hasher whole;
    whole.Update(c.data.data(), c.data.size());
    EXPECT_EQ(whole.HexDigest(), c.digest);
    Utils::Sha256Hasher pieces;
    for (char ch : c.data) pieces.Update(&ch, 1);
    EXPECT_EQ(pieces.HexDigest(), c.digest);
  }
}

// The processor's instructions, where they are used, give what the
// system's CNG provider gives, for every length around the block edges and
// however the bytes arrive.
TEST(Sha256, SameAsTheSystemProviderForEveryLengthAndSplit) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  ASSERT_TRUE(BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)));
  auto system = [algorithm](const std::string& data) {
    unsigned char digest[32] = {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    EXPECT_TRUE(BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)));
    EXPECT_TRUE(BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                                static_cast<ULONG>(data.size()), 0)));
    EXPECT_TRUE(BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof(digest), 0)));
    ::BCryptDestroyHash(hash);
    std::string hex;
    for (unsigned char b : digest) {
      static const char kHex[] = "0123456789abcdef";
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    return hex;
  };
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 167 + (i >> 3));
  for (size_t size = 0; size <= 300; ++size) {
    const std::string part = data.substr(0, size);
    const std::string expected = system(part);
    Utils::Sha256Hasher whole;
    whole.Update(part.data(), part.size());
    EXPECT_EQ(whole.HexDigest(), expected) << size;
    // Pieces that straddle the 64-byte blocks.
    Utils::Sha256Hasher pieces;
    for (size_t at = 0, step = 1; at < part.size(); at += step, step = step % 70 + 13)
      pieces.Update(part.data() + at, std::min(step, part.size() - at));
    EXPECT_EQ(pieces.HexDigest(), expected) << size;
  }
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  Utils::Sha256Hasher ended;
  ended.HexDigest();
  EXPECT_FALSE(ended.Ok());
  EXPECT_EQ(ended.HexDigest(), "");
}

TEST(Sha256, DigestOfAHeldFileAndTheKindTheTextNames) {
  test::TempDir dir;
  const std::wstring path = dir / L"data.bin";
  std::string data(3 * 1024 * 1024 + 17, '\0');  // more than one read block
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
  ASSERT_TRUE(test::WriteFileBytes(path, data));
  Utils::Sha256Hasher reference;
  reference.Update(data.data(), data.size());
  const std::string sha = reference.HexDigest();

  Utils::UniqueFileHandle file = Hold(path);
  ASSERT_TRUE(file);
  ::SetFilePointer(file.get(), 1000, nullptr, FILE_BEGIN);  // read from the start whatever the pointer
  EXPECT_EQ(Utils::HandleSha256(file.get()), sha);
  EXPECT_EQ(Utils::HandleDigestLike(file.get(), std::string(64, 'F')), sha);
  EXPECT_EQ(Utils::HandleDigestLike(file.get(), std::string(32, '0')).size(), 32u);
  EXPECT_EQ(Utils::HandleDigestLike(file.get(), std::string(32, '0')), Utils::HandleMd5(file.get()));
  EXPECT_EQ(Utils::HandleDigestLike(file.get(), std::string(40, '0')), "");
  EXPECT_EQ(Utils::HandleDigestLike(file.get(), std::string(63, '0') + "x"), "");
  EXPECT_EQ(Utils::HandleSha256(INVALID_HANDLE_VALUE), "");
}

}  // namespace
