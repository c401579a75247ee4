// The installer's own std::terminate handler. It replaces libstdc++'s
// verbose one, which prints the uncaught exception's demangled type to
// standard error (nowhere, in a windowed program) and so brings the whole
// C++ demangler into the executable. The outcome is the same: abort().
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
