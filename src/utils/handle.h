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

// A counted reference to a COM object. Copies take a reference of their
// own; the last owner's end releases it.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Shares the object: the owner takes a reference of its own.
  explicit ComPtr(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Takes over a reference the caller holds (a new object's first one).
  void attach(T* object) {
    reset();
    object_ = object;
  }
  // For a function that hands out a new reference.
  T** put() {
    reset();
    return &object_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }

 private:
  T* object_ = nullptr;
};

// A WinHTTP handle. WinHTTP is loaded at run time (an elevated program must
// not import it), so the owner keeps the close function of the library the
// handle came from; the library must stay loaded while the owner holds it.
class UniqueWinHttpHandle {
 public:
  using Close = BOOL(WINAPI*)(void*);  // WinHttpCloseHandle

  UniqueWinHttpHandle() = default;
  UniqueWinHttpHandle(void* handle, Close close) : handle_(handle), close_(handle ? close : nullptr) {}
  ~UniqueWinHttpHandle() { reset(); }
  UniqueWinHttpHandle(const UniqueWinHttpHandle&) = delete;
  UniqueWinHttpHandle& operator=(const UniqueWinHttpHandle&) = delete;
  UniqueWinHttpHandle(UniqueWinHttpHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), close_(std::exchange(other.close_, nullptr)) {}
  UniqueWinHttpHandle& operator=(UniqueWinHttpHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
      close_ = std::exchange(other.close_, nullptr);
    }
    return *this;
  }

  void* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ && close_) close_(handle_);
    handle_ = nullptr;
    close_ = nullptr;
  }

 private:
  void* handle_ = nullptr;
  Close close_ = nullptr;
};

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
