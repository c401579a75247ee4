// The COM and WinHTTP owners, on real objects of the system: every
// reference taken is given back once, and a handle is closed once, by its
// last owner.
#include <windows.h>
#include <gtest/gtest.h>
#include <objidl.h>
#include <winhttp.h>

#include <string>
#include <utility>

#include "utils/handle.h"

namespace {

// The references the object holds now.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

Utils::ComPtr<IStream> NewStream() {
  Utils::ComPtr<IStream> stream;
  EXPECT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  return stream;
}

TEST(ComPtr, EveryReferenceTakenIsGivenBackOnce) {
  Utils::ComPtr<IStream> first = NewStream();
  Utils::ComPtr<IStream> second = NewStream();
  IStream* a = first.get();
  IStream* b = second.get();
  ASSERT_TRUE(a && b);
  // Held by hand as well, so that the counts stay readable to the end.
  a->AddRef();
  b->AddRef();
  EXPECT_EQ(References(a), 2u);
  {
    Utils::ComPtr<IStream> shared(a);
    Utils::ComPtr<IStream> copy = shared;
    EXPECT_EQ(References(a), 4u);
    Utils::ComPtr<IStream> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(References(a), 4u);
    // Assigned another object: the old one is let go, the new one shared.
    shared = second;
    EXPECT_EQ(References(a), 3u);
    EXPECT_EQ(References(b), 3u);
    shared = shared;
    EXPECT_EQ(References(b), 3u);
    // An out-parameter on a holding owner lets its object go first.
    EXPECT_EQ(a->QueryInterface(IID_IStream, moved.put_void()), S_OK);
    EXPECT_EQ(References(a), 3u);
  }
  EXPECT_EQ(References(a), 2u);
  EXPECT_EQ(References(b), 2u);
  first.reset();
  second = Utils::ComPtr<IStream>();
  EXPECT_EQ(References(a), 1u);
  EXPECT_EQ(References(b), 1u);

  // A new object's first reference is taken over, not shared.
  {
    Utils::ComPtr<IStream> adopted;
    adopted.attach(a);
    EXPECT_EQ(References(a), 1u);
    a->AddRef();
  }
  EXPECT_EQ(References(a), 1u);
  a->Release();
  b->Release();
}

// WinHTTP from the system folder, as the program loads it.
class WinHttpLibrary {
 public:
  WinHttpLibrary() {
    wchar_t system[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    module_.reset(::LoadLibraryW((std::wstring(system, n) + L"\\winhttp.dll").c_str()));
    open = Load<decltype(open)>("WinHttpOpen");
    close = Load<decltype(close)>("WinHttpCloseHandle");
    query = Load<decltype(query)>("WinHttpQueryOption");
  }
  bool Loaded() const { return open && close && query; }
  HINTERNET Open() const { return open(L"handle_test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0); }
  // A closed handle answers no question.
  bool Answers(HINTERNET handle) const {
    DWORD value = 0, size = sizeof(value);
    return query(handle, WINHTTP_OPTION_CONNECT_TIMEOUT, &value, &size) != FALSE;
  }

  decltype(&::WinHttpOpen) open = nullptr;
  decltype(&::WinHttpCloseHandle) close = nullptr;
  decltype(&::WinHttpQueryOption) query = nullptr;

 private:
  template <typename Fn>
  Fn Load(const char* name) const {
    return module_ ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_.get(), name))) : nullptr;
  }
  Utils::UniqueModule module_;
};

TEST(WinHttpOwner, ClosesWhatItHoldsOnceItsLastOwnerGoes) {
  const WinHttpLibrary winhttp;
  ASSERT_TRUE(winhttp.Loaded());
  HINTERNET first = winhttp.Open();
  HINTERNET second = winhttp.Open();
  ASSERT_TRUE(first && second);
  {
    Utils::UniqueWinHttpHandle outer(second, winhttp.close);
    {
      Utils::UniqueWinHttpHandle inner(first, winhttp.close);
      Utils::UniqueWinHttpHandle moved(std::move(inner));
      EXPECT_FALSE(inner);
      // Moved over another: that one is closed, the moved one kept.
      outer = std::move(moved);
    }
    EXPECT_FALSE(winhttp.Answers(second));
    EXPECT_TRUE(winhttp.Answers(first));
    EXPECT_EQ(outer.get(), first);
  }
  EXPECT_FALSE(winhttp.Answers(first));

  // No handle (a failed open): nothing to close.
  const Utils::UniqueWinHttpHandle none(nullptr, winhttp.close);
  EXPECT_FALSE(none);
}

}  // namespace
