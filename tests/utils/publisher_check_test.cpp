// The publisher check against programs signed at build time by the test
// publisher, by other certificates of its root, by a root nobody trusts and
// by an expired certificate; and the SHA-256 digest it and the downloads use.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "utils/handle.h"
#include "utils/publisher_check.h"
#include "utils/sha256_hasher.h"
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
      {L"rogue", SignatureProblem::Untrusted},    // right name, root not trusted
      {L"expired", SignatureProblem::Untrusted},  // right name and root, no timestamp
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
