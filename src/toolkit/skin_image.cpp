/*
 * Loads skin images as premultiplied ARGB pixels. The bytes come from the skin archive or from
 * disk and are decoded by stb_image. Above 96 DPI the nearest @1.5x or @2x rendering is chosen and
 * resampled. CPreparedImages is a mutex-guarded list that the read-ahead thread fills and that
 * per-window CImageCache objects take from, waiting on a condition variable while an entry is
 * still being decoded. CImageCache first asks the prepared list for an unmasked image and
 * otherwise loads the image itself, storing the result under a normalised name and mask key.
 */
#include "toolkit/skin_image.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <iterator>

#include "toolkit/skin_archive.h"
#include "utils/handle.h"

#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
// Makes stb_image refuse larger images, so DecodeImage returns null for them.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace SkinUI {
namespace {

// Files on disk that claim to be images but are this big are not read.
constexpr LONGLONG kMaxImageFileSize = 64ll * 1024 * 1024;

// Fails for a missing, empty, unreadable or over-64 MiB file, and also on a short read.
bool ReadDiskFile(const std::wstring& path, std::vector<uint8_t>& data) {
  Utils::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || size.QuadPart > kMaxImageFileSize) return false;
  data.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  return ::ReadFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &read, nullptr) && read == data.size();
}

}  // namespace

std::shared_ptr<CImage> DecodeImage(const uint8_t* data, size_t size, bool hasMask, uint32_t mask) {
  // stb_image takes the length as an int, so larger buffers are refused.
  if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) return nullptr;
  int w = 0, h = 0, n = 0;
  // Requesting 4 channels makes the output RGBA whatever the source has, so the loop below can
  // always step by 4 bytes.
  stbi_uc* rgba = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 4);
  if (rgba == nullptr) return nullptr;
  auto img = std::make_shared<CImage>();
  img->width = w;
  img->height = h;
  // At 1x the logical size equals the pixel size; LoadImageFile overwrites it for scaled images.
  img->logicalWidth = w;
  img->logicalHeight = h;
  img->pixels.resize(static_cast<size_t>(w) * h);
  const stbi_uc* p = rgba;
  for (uint32_t& px : img->pixels) {
    // stb's R,G,B,A bytes are reordered into ARGB. The mask is compared before premultiplying, so
    // a mask of 0xFFFF00FF matches opaque magenta pixels.
    const uint32_t argb = (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    px = (hasMask && argb == mask) ? 0 : Premultiply(argb);
    p += 4;
  }
  stbi_image_free(rgba);
  return img;
}

namespace {

bool ReadImageBytes(const std::wstring& file, std::vector<uint8_t>& bytes) {
  // The archive is tried first, so an archive entry shadows a disk file with the same name.
  return CSkinArchive::Instance().ReadFile(file, bytes) || ReadDiskFile(file, bytes);
}

}  // namespace

// A dot before the last slash is not an extension, so "res.v\\a" becomes "res.v\\a@2x".
std::wstring ScaledImageName(const std::wstring& file, const wchar_t* suffix) {
  const size_t slash = file.find_last_of(L"\\/");
  const size_t dot = file.find_last_of(L'.');
  const size_t at = (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) ? file.size() : dot;
  return file.substr(0, at) + L"@" + suffix + file.substr(at);
}

std::shared_ptr<CImage> LoadImageFile(const std::wstring& file, bool hasMask, uint32_t mask, int dpi) {
  if (file.empty()) return nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadImageBytes(file, bytes)) return nullptr;
  // At 96 DPI, or at any non-positive DPI, no scaling happens.
  if (dpi == 96 || dpi <= 0) return DecodeImage(bytes.data(), bytes.size(), hasMask, mask);

  int lw = 0, lh = 0, n = 0;
  // Only the header is read here, to get the 1x logical size.
  if (bytes.size() > static_cast<size_t>(INT32_MAX) ||
      !stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &lw, &lh, &n) || lw <= 0 || lh <= 0) {
    return nullptr;
  }
  // Example: a 20x10 image at 144 DPI gets a target of 30x15. max keeps each side at least 1.
  const int tw = std::max(1, ::MulDiv(lw, dpi, 96)), th = std::max(1, ::MulDiv(lh, dpi, 96));
  // The rendering nearest to the scale that is there (of two as near, the
  // larger); the 1x bytes already read when none nearer is. Tried nearest
  // first, so no rendering is read only to be dropped.
  const double scale = dpi / 96.0;
  struct Rendering {
    double factor;
    const wchar_t* suffix;  // none: the 1x bytes
  };
  Rendering renderings[] = {{2.0, L"2x"}, {1.5, L"1.5x"}, {1.0, nullptr}};
  // Sorted by distance to the scale. Because the sort is stable, ties keep the listed order 2x,
  // 1.5x, 1x, so the larger rendering wins. At 120 DPI (scale 1.25) the 1.5x and 1x renderings are
  // both 0.25 away, and 1.5x comes first.
  std::stable_sort(std::begin(renderings), std::end(renderings), [scale](const Rendering& a, const Rendering& b) {
    return std::fabs(a.factor - scale) < std::fabs(b.factor - scale) - 1e-9;
  });
  for (const Rendering& r : renderings) {
    // Reaching the 1x entry stops the search. At 110 DPI the 1x entry sorts first, so no rendering
    // file is read at all.
    if (!r.suffix) break;
    std::vector<uint8_t> variant;
    // A missing rendering falls through to the next nearest one.
    if (ReadImageBytes(ScaledImageName(file, r.suffix), variant)) {
      bytes.swap(variant);
      break;
    }
  }
  std::shared_ptr<CImage> img = DecodeImage(bytes.data(), bytes.size(), hasMask, mask);
  if (!img) return nullptr;
  // Example: a 40x20 @2x rendering at 144 DPI is resampled to 30x15.
  if (img->width != tw || img->height != th) *img = ResampleImage(*img, tw, th);
  // An empty result from ResampleImage is treated as a failure.
  if (img->pixels.empty()) return nullptr;
  // The logical size always comes from the 1x header, even when a rendering supplied the pixels.
  img->logicalWidth = lw;
  img->logicalHeight = lh;
  return img;
}

CPreparedImages& CPreparedImages::Instance() {
  static CPreparedImages instance;
  return instance;
}

// Duplicates are not merged; each call adds its own entry.
void CPreparedImages::Announce(const std::wstring& file, int dpi) {
  const std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(Entry{file, dpi, false, false, nullptr});
}

void CPreparedImages::Prepare() {
  // The lock is released while decoding, so Take can run meanwhile. The size is read again on each
  // step under the lock.
  for (size_t i = 0;; ++i) {
    std::wstring file;
    int dpi = 96;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (i >= entries_.size()) return;
      // Entries already marked done, for example by Cancel, are skipped.
      if (entries_[i].done) continue;
      file = entries_[i].file;
      dpi = entries_[i].dpi;
    }
    std::shared_ptr<CImage> image = LoadImageFile(file, false, 0, dpi);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // If Take asked for another DPI meanwhile, the freshly decoded image is thrown away instead
      // of stored.
      if (!entries_[i].unwanted) entries_[i].image = std::move(image);
      entries_[i].done = true;
    }
    // Wakes any Take waiting for this entry.
    ready_.notify_all();
  }
}

// Waiters wake up and receive whatever image is stored, which is null when none was prepared, and
// the cache then loads the file itself.
void CPreparedImages::Cancel() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_) e.done = true;
  }
  ready_.notify_all();
}

// Names match without regard to case. With duplicate entries at the same DPI, the last one wins.
// Entries for the same file at other DPIs are marked unwanted and their pixels freed.
std::shared_ptr<CImage> CPreparedImages::Take(const std::wstring& file, int dpi) {
  std::unique_lock<std::mutex> lock(mutex_);
  Entry* match = nullptr;
  for (Entry& e : entries_) {
    if (_wcsicmp(e.file.c_str(), file.c_str()) != 0) continue;
    if (e.dpi == dpi) {
      match = &e;
    } else {
      e.unwanted = true;
      e.image.reset();
    }
  }
  if (match == nullptr) return nullptr;
  // Returns once Prepare or Cancel has marked the entry done.
  ready_.wait(lock, [match] { return match->done; });
  // Given once: the cache that takes it keeps it.
  return std::move(match->image);
}

// The cache is cleared on a change so that every image is fetched again at the new scale; setting
// the same DPI keeps it.
void CImageCache::SetDpi(int dpi) {
  if (dpi == dpi_) return;
  dpi_ = dpi;
  images_.clear();
}

// "Res\\A.png" and "res/a.png" share the key "res/a.png".
std::wstring CImageCache::Key(const std::wstring& file) {
  std::wstring key = file;
  std::replace(key.begin(), key.end(), L'\\', L'/');
  std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return key;
}

std::shared_ptr<const CImage> CImageCache::Get(const std::wstring& file, bool hasMask, uint32_t mask) {
  if (file.empty()) return nullptr;
  const std::wstring key = Key(file);
  // Bit 32 marks a mask, so a mask of 0 (key 0x100000000) differs from having no mask (key 0).
  const uint64_t maskKey = hasMask ? (uint64_t{1} << 32) | mask : 0;
  auto it = images_.find({key, maskKey});
  if (it != images_.end()) return it->second;
  // Prepare decodes without a mask, so only unmasked requests can use a prepared image.
  std::shared_ptr<const CImage> img = hasMask ? nullptr : CPreparedImages::Instance().Take(file, dpi_);
  if (!img) img = LoadImageFile(file, hasMask, mask, dpi_);
  images_.emplace(std::make_pair(key, maskKey), img);
  return img;
}

// The range from {key, 0} to {key, UINT64_MAX} covers every mask key stored for that file.
void CImageCache::Forget(const std::wstring& file) {
  const std::wstring key = Key(file);
  images_.erase(images_.lower_bound({key, 0}), images_.upper_bound({key, UINT64_MAX}));
}

}  // namespace SkinUI
