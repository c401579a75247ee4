#pragma once
// Small owners for Win32 resources.

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <utility>

namespace Utils {

template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;
  UniqueResource() = default;
  explicit UniqueResource(Type value) : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const { return value_; }
  explicit operator bool() const { return Traits::Valid(value_); }
  Type* put() {
    reset();
    return &value_;
  }
  Type release() { return std::exchange(value_, Traits::Invalid()); }
  void reset(Type value = Traits::Invalid()) {
    if (Traits::Valid(value_)) Traits::Close(value_);
    value_ = value;
  }
  // Releases the resource now and tells whether the release itself worked,
  // for resources whose release can fail (a file whose last write only
  // happens on close). Needs a Close that answers.
  bool close() {
    if (!Traits::Valid(value_)) return true;
    return Traits::Close(std::exchange(value_, Traits::Invalid()));
  }

 private:
  Type value_ = Traits::Invalid();
};

struct HandleTraits {  // handles whose "none" is null
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool Close(Type h) { return ::CloseHandle(h) != FALSE; }
};

struct FileHandleTraits : HandleTraits {  // CreateFile and friends
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
};

struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::RegCloseKey(h); }
};

struct ModuleTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::FreeLibrary(h); }
};

struct StdioFileTraits {  // fopen
  using Type = FILE*;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type f) { return f != nullptr; }
  static bool Close(Type f) { return std::fclose(f) == 0; }
};

template <typename T>
struct LocalMemoryTraits {  // memory the system hands over for LocalFree
  using Type = T;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type p) { return p != nullptr; }
  static void Close(Type p) { ::LocalFree(reinterpret_cast<HLOCAL>(p)); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueStdioFile = UniqueResource<StdioFileTraits>;
template <typename T>
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<T>>;

// COM initialised on this thread for the scope's life; uninitialised at
// its end only when this scope's initialisation succeeded.
class ComScope {
 public:
  explicit ComScope(DWORD model = COINIT_APARTMENTTHREADED) : result_(::CoInitializeEx(nullptr, model)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  bool ok() const { return SUCCEEDED(result_); }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace Utils
