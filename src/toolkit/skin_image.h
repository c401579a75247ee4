#pragma once
// Images of a skin: decoded to premultiplied 32-bit pixels and cached per
// window by file name and mask.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/canvas.h"

namespace SkinUI {

// Decodes PNG (also BMP and JPEG) bytes. A pixel whose straight ARGB value
// equals the mask becomes fully transparent. Null for anything that is not
// a readable image or is larger than 16384 pixels on a side.
std::shared_ptr<CImage> DecodeImage(const uint8_t* data, size_t size, bool hasMask, uint32_t mask);

// Looks an image up in the skin archive first, then as a file path
// (relative paths against the current directory). Above 96 DPI the image
// is taken at that scale: of the 1x file and its renderings "NAME@1.5x.png"
// and "NAME@2x.png" the one nearest to the scale (the larger one on a tie),
// resampled to the 1x size times the scale when it is not that size.
std::shared_ptr<CImage> LoadImageFile(const std::wstring& file, bool hasMask, uint32_t mask, int dpi = 96);
// The name of an image's rendering at a scale ("res\\a.png", "2x" gives
// "res\\a@2x.png").
std::wstring ScaledImageName(const std::wstring& file, const wchar_t* suffix);

// Images decoded ahead of the window that will show them, on the skin
// archive's read-ahead thread: Announce (on the UI thread, before that
// thread starts) says which are coming, Prepare decodes them, and the first
// image cache that asks for one takes it, waiting while it is still being
// decoded. Cancel gives up what is not prepared (the caches then decode it
// themselves).
class CPreparedImages {
 public:
  static CPreparedImages& Instance();
  void Announce(const std::wstring& file, int dpi);
  void Prepare();
  void Cancel();
  // Null at once when the image was not announced at that DPI. The same
  // image prepared at another DPI is of no use then: it is dropped.
  std::shared_ptr<CImage> Take(const std::wstring& file, int dpi);

 private:
  struct Entry {
    std::wstring file;
    int dpi = 96;
    bool done = false;
    bool unwanted = false;
    std::shared_ptr<CImage> image;
  };
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Entry> entries_;
};

class CImageCache {
 public:
  // Null for a missing or unreadable image; the miss is remembered too, so
  // a missing file costs one look-up per window and not one per paint.
  std::shared_ptr<const CImage> Get(const std::wstring& file, bool hasMask, uint32_t mask);
  // Drops the file's entries (any mask): their pixels go once no one holds
  // them, and a later Get decodes the file again.
  void Forget(const std::wstring& file);
  size_t Size() const { return images_.size(); }
  void Clear() { images_.clear(); }
  // Images are taken at this DPI from now on.
  void SetDpi(int dpi);

 private:
  int dpi_ = 96;
  static std::wstring Key(const std::wstring& file);

  std::map<std::pair<std::wstring, uint64_t>, std::shared_ptr<const CImage>> images_;
};

}  // namespace SkinUI
