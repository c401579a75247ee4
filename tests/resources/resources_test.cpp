// What the programs find in their own resources: the packed skins, the icon
// group, the version and the manifest, read back through the system and the
// 7z reader the way the installer reads them.
#include <windows.h>
#include <gtest/gtest.h>

extern "C" {
#include <lzma/7z.h>
#include <lzma/7zAlloc.h>
#include <lzma/7zCrc.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "utils/gdi_resource.h"

namespace {

// These are the six skin files, named as they are expected at the top level of the archive.
const char* const kSkins[] = {"mainWnd.xml",        "exitTipWnd.xml",    "NetworkTipWnd.xml", "InstalledPathTipWnd.xml",
                              "MessageBox1Wnd.xml", "MessageBox2Wnd.xml"};

// These are the 1x images, named with forward slashes as the archive entries are. The test derives
// the names of the scaled copies from them.
const char* const kImages[] = {"res/common/closebtn1.png",
                               "res/common/closebtn2.png",
                               "res/common/closebtn3.png",
                               "res/common/closebtnM_1.png",
                               "res/common/closebtnM_2.png",
                               "res/common/closebtnM_3.png",
                               "res/common/minbtn1.png",
                               "res/common/minbtn2.png",
                               "res/common/minbtn3.png",
                               "res/mainWnd/backBtn1.png",
                               "res/mainWnd/backBtn2.png",
                               "res/mainWnd/backBtn3.png",
                               "res/mainWnd/bg1.png",
                               "res/mainWnd/bg2.png",
                               "res/mainWnd/bg3.png",
                               "res/mainWnd/bg4.png",
                               "res/mainWnd/Cb1.png",
                               "res/mainWnd/Cb2.png",
                               "res/mainWnd/customeBtn1.png",
                               "res/mainWnd/customeBtn2.png",
                               "res/mainWnd/customeBtn3.png",
                               "res/mainWnd/finished.png",
                               "res/mainWnd/ilogo.png",
                               "res/mainWnd/installDirEdit.png",
                               "res/mainWnd/installPrg1.png",
                               "res/mainWnd/installPrg2.png",
                               "res/mainWnd/logo.png",
                               "res/mainWnd/tipLbl.png",
                               "res/MessageBoxWnd/icoNetwork.png",
                               "res/MessageBoxWnd/icoQuest.png",
                               "res/MessageBoxWnd/icoWarn.png"};

// Looks up a resource of exactly the given language in the running program; an absent one gives an
// empty view. The view points into the loaded module's image, which stays mapped while the program
// runs, so nothing is copied or freed.
std::string_view ResourceBytes(const wchar_t* type, const wchar_t* name, WORD language) {
  HRSRC info = FindResourceExW(nullptr, type, name, language);
  if (!info) return {};
  HGLOBAL data = LoadResource(nullptr, info);
  return {static_cast<const char*>(LockResource(data)), SizeofResource(nullptr, info)};
}

// FindResourceW takes the name before the type, the reverse of FindResourceExW above, and leaves
// the choice of language to the system's lookup.
std::string_view ResourceBytes(const wchar_t* type, const wchar_t* name) {
  HRSRC info = FindResourceW(nullptr, name, type);
  if (!info) return {};
  return {static_cast<const char*>(LockResource(LoadResource(nullptr, info))), SizeofResource(nullptr, info)};
}

// The archive as a seekable stream over the resource's bytes.
struct MemoryStream {
  // This must stay the first member, because the callbacks turn the ISeekInStream pointer they
  // receive back into this object with a plain cast.
  ISeekInStream vt;
  std::string_view bytes;
  // The read position, kept between 0 and bytes.size().
  size_t pos = 0;

  explicit MemoryStream(std::string_view data) : bytes(data) {
    // Hands out at most the bytes that are left. With 100 bytes and pos at 90, a request for 16384
    // gives 10; at the end it gives 0 bytes with SZ_OK.
    vt.Read = [](ISeekInStreamPtr p, void* buf, size_t* size) -> SRes {
      auto* self = reinterpret_cast<MemoryStream*>(const_cast<ISeekInStream*>(p));
      *size = std::min(*size, self->bytes.size() - self->pos);
      std::memcpy(buf, self->bytes.data() + self->pos, *size);
      self->pos += *size;
      return SZ_OK;
    };
    vt.Seek = [](ISeekInStreamPtr p, Int64* offset, ESzSeek origin) -> SRes {
      auto* self = reinterpret_cast<MemoryStream*>(const_cast<ISeekInStream*>(p));
      // The new position is counted from the start, the current position or the end. A target
      // before 0 or past the end is refused, exactly the end is allowed, and the absolute position
      // is written back through offset.
      Int64 base = origin == SZ_SEEK_SET ? 0 : origin == SZ_SEEK_CUR ? Int64(self->pos) : Int64(self->bytes.size());
      Int64 target = base + *offset;
      if (target < 0 || target > Int64(self->bytes.size())) return SZ_ERROR_PARAM;
      self->pos = size_t(target);
      *offset = target;
      return SZ_OK;
    };
  }
};

// One entry of the archive; data stays empty for folders.
struct ArchiveEntry {
  std::string name;
  bool folder;
  std::string data;
};

// Opens the embedded archive and extracts everything; fails the test on any error.
void ReadArchive(std::string_view bytes, std::vector<ArchiveEntry>* entries, UInt32* blocks) {
  // The capture-free lambdas convert to the plain function pointers that ISzAlloc holds. The same
  // allocator serves below as both the main and the temporary allocator.
  ISzAlloc alloc = {[](ISzAllocPtr, size_t size) { return std::malloc(size); },
                    [](ISzAllocPtr, void* address) { std::free(address); }};
  MemoryStream stream(bytes);
  CLookToRead2 look;
  LookToRead2_CreateVTable(&look, False);
  // A 16 KiB look-ahead buffer, owned here so that it outlives every use of look in this function.
  std::vector<Byte> buffer(1 << 14);
  look.buf = buffer.data();
  look.bufSize = buffer.size();
  look.realStream = &stream.vt;
  LookToRead2_INIT(&look);
  // The CRC table has to exist before SzArEx_Open and SzArEx_Extract verify the archive's
  // checksums.
  CrcGenerateTable();

  CSzArEx db;
  SzArEx_Init(&db);
  // ASSERT_EQ returns from the enclosing function on failure, which is why this helper returns
  // void and hands its results back through pointers.
  ASSERT_EQ(SzArEx_Open(&db, &look.vt, &alloc, &alloc), SZ_OK);
  *blocks = db.db.NumFolders;
  // 0xFFFFFFFF means no block has been decoded yet. SzArEx_Extract keeps the last decoded block in
  // out and reuses it while later files come from the same block, so a solid block is decoded only
  // once.
  UInt32 blockIndex = 0xFFFFFFFF;
  Byte* out = nullptr;
  size_t outSize = 0;
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    // The first call only returns the length in UTF-16 units, terminating zero included.
    std::vector<UInt16> name(SzArEx_GetFileNameUtf16(&db, i, nullptr));
    SzArEx_GetFileNameUtf16(&db, i, name.data());
    // end() - 1 drops the terminating zero, and each UTF-16 unit is narrowed to one char. The
    // names therefore compare as expected only while they are ASCII, as every expected name is.
    ArchiveEntry entry{std::string(name.begin(), name.end() - 1), SzArEx_IsDir(&db, i) != 0, {}};
    if (!entry.folder) {
      size_t offset = 0, processed = 0;
      // offset and processed tell where this file's bytes sit inside the decoded block in out, and
      // how many of them there are.
      ASSERT_EQ(SzArEx_Extract(&db, &look.vt, i, &blockIndex, &out, &outSize, &offset, &processed, &alloc, &alloc),
                SZ_OK)
          << entry.name;
      entry.data.assign(reinterpret_cast<const char*>(out) + offset, processed);
    }
    entries->push_back(std::move(entry));
  }
  // All files share out, so it is freed once, after the loop.
  ISzAlloc_Free(&alloc, out);
  SzArEx_Free(&db, &alloc);
}

TEST(SkinArchive, HoldsTheSkinsAndImagesInOneBlock) {
  // The skin pack is looked up by type name and number in the Chinese (PRC) language only, so a
  // copy in another language would not be found.
  std::string_view bytes =
      ResourceBytes(L"SKINPACK", MAKEINTRESOURCEW(147), MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
  ASSERT_FALSE(bytes.empty()) << "no SKINPACK 147 in Chinese (PRC)";

  std::vector<ArchiveEntry> entries;
  UInt32 blocks = 0;
  ReadArchive(bytes, &entries, &blocks);
  // A single block means the skins and images were packed solid.
  EXPECT_EQ(blocks, 1u);

  std::set<std::string> files, folders;
  for (const ArchiveEntry& e : entries) {
    (e.folder ? folders : files).insert(e.name);
    if (e.folder) continue;
    // Files ending in .xml must start with the XML declaration, and every other file with the
    // 8-byte PNG signature. A file shorter than the prefix fails the compare.
    const bool xml = e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".xml") == 0;
    EXPECT_EQ(e.data.compare(0, xml ? 5 : 8, xml ? "<?xml" : "\x89PNG\r\n\x1a\n"), 0) << e.name;
  }
  // The folder entries must be exactly these four.
  EXPECT_EQ(folders, (std::set<std::string>{"res", "res/common", "res/mainWnd", "res/MessageBoxWnd"}));

  // The six skins are part of the product: a skin missing from the
  // archive fails here rather than at the first window that asks for it.
  // Every image but the four page backgrounds also comes rendered for
  // 150 % and 200 % display scale, at 1.5 and 2 times the 1x size.
  std::set<std::string> expected(std::begin(kImages), std::end(kImages));
  // expected starts with the 1x images and the skins; the loop below adds the two scaled names of
  // each image it checks.
  expected.insert(std::begin(kSkins), std::end(kSkins));
  // Width and height come from the PNG header. After the 8-byte signature and the 4-byte length
  // and type of the first chunk, bytes 16 and 20 hold them as big-endian 32-bit numbers. A missing
  // or too short entry gives (0, 0).
  auto pngSize = [&](const std::string& name) {
    for (const ArchiveEntry& e : entries) {
      if (e.name == name && e.data.size() >= 24) {
        auto be = [&](size_t at) {
          const auto* p = reinterpret_cast<const unsigned char*>(e.data.data()) + at;
          return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        };
        return std::make_pair(be(16), be(20));
      }
    }
    return std::make_pair(0, 0);
  };
  for (const char* image : kImages) {
    const std::string name(image);
    // Matches bg1 to bg4 in res/mainWnd, the page backgrounds, which have no scaled copies.
    if (name.find("/bg") != std::string::npos) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    const auto one = pngSize(name);
    ASSERT_GT(one.first, 0) << name;
    // times2 is the scale doubled, so integer arithmetic gives the expected size. A 30 by 20 image
    // needs a 45 by 30 @1.5x copy and a 60 by 40 @2x copy, and an odd width of 31 gives 46 after
    // truncation.
    for (const auto& [suffix, times2] : {std::make_pair("@1.5x.png", 3), std::make_pair("@2x.png", 4)}) {
      expected.insert(stem + suffix);
      EXPECT_EQ(pngSize(stem + suffix), std::make_pair(one.first * times2 / 2, one.second * times2 / 2))
          << stem + suffix;
    }
  }
  EXPECT_EQ(files, expected);
  // There are 31 images and 6 skins, plus two scaled copies of each of the 27 images that are not
  // backgrounds: 37 + 54 = 91.
  EXPECT_EQ(files.size(), 91u);
}

TEST(IconGroup, Has16To256PixelImagesThatLoad) {
  // A group icon resource is a 6-byte header, with the image count as the WORD at offset 4,
  // followed by one 14-byte entry per image.
  std::string_view group = ResourceBytes(RT_GROUP_ICON, MAKEINTRESOURCEW(145));
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, 2);
  // The size must match the count exactly: five images make 6 + 70 = 76 bytes.
  ASSERT_EQ(group.size(), 6u + 14u * count);
  std::set<int> sides;
  for (WORD i = 0; i < count; ++i) {
    const auto* entry = reinterpret_cast<const BYTE*>(group.data() + 6 + 14 * i);
    // The first two bytes of an entry are the image's width and height.
    EXPECT_EQ(entry[0], entry[1]) << "square images only";
    // In the icon format a size byte of 0 stands for 256 pixels.
    sides.insert(entry[0] == 0 ? 256 : entry[0]);
  }
  // Each listed size must be present exactly once; the group may hold other sizes as well.
  for (int side : {16, 24, 32, 48, 256}) {
    EXPECT_EQ(sides.count(side), 1u) << side;
    Utils::UniqueIcon icon(static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(145), IMAGE_ICON, side, side, LR_DEFAULTCOLOR)));
    ASSERT_TRUE(icon) << side;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon.get(), &info));
    // GetIconInfo hands over copies of the icon's bitmaps.
    Utils::UniqueBitmap colourBitmap(info.hbmColor), maskBitmap(info.hbmMask);
    // The colour bitmap must be as wide as the requested side and hold 32 bits per pixel.
    BITMAP colour{};
    GetObjectW(colourBitmap.get(), sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, side);
    EXPECT_EQ(colour.bmBitsPixel, 32) << side;
  }
}

std::wstring VersionString(const std::vector<char>& block, const wchar_t* field) {
  struct {
    WORD language, codePage;
  }* translation = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size))
    return L"<no translation>";
  wchar_t path[128];
  swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, field);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &size)) return L"<missing>";
  return value;
}

TEST(AppResources, VersionNamesLumavox179OfZeltoSoft) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // A size of 0 means there is no version resource, which the next line reports.
  std::vector<char> block(GetFileVersionInfoSizeW(exe, nullptr));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe, 0, DWORD(block.size()), block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  // MAKELONG puts its first argument in the low word, so MAKELONG(7, 1) and MAKELONG(0, 9) give
  // 1.7 in the high half and 9.0 in the low half: version 1.7.9.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(7, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 9));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(7, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 9));
  EXPECT_EQ(VersionString(block, L"ProductName"), L"Lumavox");
  EXPECT_EQ(VersionString(block, L"CompanyName"), L"ZeltoSoft");
  EXPECT_EQ(VersionString(block, L"FileVersion"), L"1.7.9");
  EXPECT_EQ(VersionString(block, L"ProductVersion"), L"1.7.9");
  EXPECT_EQ(VersionString(block, L"FileDescription"), L"Lumavox \u5b89\u88c5\u7a0b\u5e8f");
}

TEST(AppResources, ManifestAsksForAdministratorAndCommonControls6) {
  // Resource number 1 is where the system looks for a program's own manifest. The checks below
  // search its text verbatim, so attributes must be written exactly as quoted, spacing included.
  std::string manifest(ResourceBytes(RT_MANIFEST, MAKEINTRESOURCEW(1)));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
  // Each of these ids must appear in exactly the form <supportedOS Id="{...}"/>.
  for (const char* os : {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                         "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                         "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
    EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"{") + os + "}\"/>"), std::string::npos) << os;
  // Per-monitor DPI awareness v2, with per-monitor (8.1) and system
  // awareness (Vista to 8) as the fallbacks older loaders read.
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                          "PerMonitorV2, PerMonitor</dpiAwareness>"),
            std::string::npos);
  EXPECT_NE(
      manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"),
      std::string::npos);

  // The loader honours the manifest: the process's activation context sends
  // comctl32.dll to the side-by-side version 6 assembly.
  ACTCTX_SECTION_KEYED_DATA redirect{};
  // cbSize has to be set before the call for the structure to be accepted.
  redirect.cbSize = sizeof redirect;
  // Flags 0 and a null section GUID search the active activation context; true means a DLL
  // redirection entry for comctl32.dll was found there.
  EXPECT_TRUE(
      FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll", &redirect));
}

}  // namespace
