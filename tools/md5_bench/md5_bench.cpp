// md5_bench <file>: prints the seconds Utils::FileMd5 took and the digest.
#include <windows.h>

#include <cstdio>
#include <string>

#include "utils/digest.h"
#include "utils/text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: md5_bench <file>\n");
    return 2;
  }
  // The timed span covers both the conversion of the path argument to a wide string (using the
  // ANSI code page) and the digest call.
  LARGE_INTEGER frequency, begin, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&begin);
  const std::string digest = Utils::FileMd5(Utils::NarrowToWide(argv[1], CP_ACP));
  ::QueryPerformanceCounter(&end);
  // Elapsed ticks over ticks per second give seconds, e.g. 3,000,000 ticks at 10,000,000 per
  // second prints 0.300000.
  std::printf("%.6f %s\n", static_cast<double>(end.QuadPart - begin.QuadPart) / frequency.QuadPart, digest.c_str());
  // An empty digest counts as failure (exit 1), while exit 2 means wrong usage.
  return digest.empty() ? 1 : 0;
}
