// publisher_bench <file> <publisher name> <rounds>: in one process, times
// Utils::FileMd5 of the file and the whole check a package gets before it
// starts (held open, signature, chain and publisher, and the digest its URL
// names, MD5 or SHA-256), alternating, and prints the best of each:
//   md5 <seconds> <digest>
//   check-md5 <seconds> <md5> <verdict>
//   check-sha256 <seconds> <sha-256> <verdict>
//   parts <seconds of the signature check alone> <seconds of the SHA-256 alone>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "trust/publisher_check.h"
#include "trust/sha256_hasher.h"
#include "utils/digest.h"
#include "utils/handle.h"
#include "utils/text.h"

namespace {

double Now() {
  LARGE_INTEGER frequency, now;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: publisher_bench <file> <publisher name> <rounds>\n");
    return 2;
  }
  const std::wstring path = Utils::NarrowToWide(argv[1], CP_ACP);
  Utils::PublisherPolicy policy;
  policy.subjectName = Utils::NarrowToWide(argv[2], 65001);
  const int rounds = std::atoi(argv[3]);

  double bestMd5 = 1e9, bestSignature = 1e9, bestDigest = 1e9;
  double bestCheck[2] = {1e9, 1e9};
  std::string md5, digest[2];
  std::wstring verdict[2];
  const Utils::DigestKind kinds[2] = {Utils::DigestKind::kMd5, Utils::DigestKind::kSha256};
  for (int i = 0; i < rounds; ++i) {
    double begin = Now();
    md5 = Utils::FileMd5(path);
    bestMd5 = std::min(bestMd5, Now() - begin);

    for (int k = 0; k < 2; ++k) {
      begin = Now();
      Utils::UniqueFileHandle held(
          ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      const Utils::ProgramCheck check = Utils::CheckProgram(held.get(), path, kinds[k], policy);
      bestCheck[k] = std::min(bestCheck[k], Now() - begin);
      digest[k] = check.digest;
      verdict[k] = check.signature.Describe();
    }

    // The two halves alone, for the record.
    Utils::UniqueFileHandle held(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    begin = Now();
    Utils::VerifyPublisher(held.get(), path, policy);
    bestSignature = std::min(bestSignature, Now() - begin);
    begin = Now();
    Utils::HandleSha256(held.get());
    bestDigest = std::min(bestDigest, Now() - begin);
  }
  std::printf("md5 %.6f %s\n", bestMd5, md5.c_str());
  std::printf("check-md5 %.6f %s %s\n", bestCheck[0], digest[0].c_str(),
              Utils::WideToNarrow(verdict[0], 65001).c_str());
  std::printf("check-sha256 %.6f %s %s\n", bestCheck[1], digest[1].c_str(),
              Utils::WideToNarrow(verdict[1], 65001).c_str());
  std::printf("parts %.6f %.6f\n", bestSignature, bestDigest);
  return md5.empty() || digest[0].empty() || digest[1].empty() ? 1 : 0;
}
