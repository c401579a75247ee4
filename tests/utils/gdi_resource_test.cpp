// The GDI owners delete what they hold once its last owner goes, and a
// selected object is put back when its last restorer goes.
#include <windows.h>
#include <gtest/gtest.h>

#include <utility>

#include "utils/gdi_resource.h"

namespace {

// GetObjectType gives 0 for a handle that no longer names a GDI object.
bool Alive(HGDIOBJ object) { return ::GetObjectType(object) != 0; }

TEST(GdiOwners, DeleteWhatTheyHoldOnceTheLastOwnerGoes) {
  HFONT font = ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
  HBRUSH brush = ::CreateSolidBrush(RGB(1, 2, 3));
  HRGN region = ::CreateRectRgn(0, 0, 4, 4);
  HBITMAP bitmap = ::CreateBitmap(4, 4, 1, 32, nullptr);
  HDC dc = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ all[] = {font, brush, region, bitmap, dc};
  for (HGDIOBJ object : all) ASSERT_TRUE(Alive(object));
  {
    Utils::UniqueBrush b(brush);
    Utils::UniqueBitmap m(bitmap);
    Utils::UniqueMemoryDC d(dc);
    Utils::UniqueFont outer;
    // Empty owners that receive their objects only inside the inner scope.
    Utils::UniqueRegion kept;
    {
      // Moved or released, the object outlives the owner it left.
      Utils::UniqueFont inner(font);
      outer = std::move(inner);
      Utils::UniqueRegion handing(region);
      // release hands the region out without deleting it, and reset gives it to kept.
      kept.reset(handing.release());
    }
    EXPECT_TRUE(Alive(font));
    EXPECT_TRUE(Alive(region));
  }
  // b, m and d deleted their own objects; the font and region went with outer and kept, their last
  // owners.
  for (HGDIOBJ object : all) EXPECT_FALSE(Alive(object));
}

TEST(GdiOwners, ResetDeletesTheOldObjectAndKeepsTheNew) {
  HBRUSH first = ::CreateSolidBrush(RGB(1, 1, 1));
  HBRUSH second = ::CreateSolidBrush(RGB(2, 2, 2));
  Utils::UniqueBrush brush(first);
  brush.reset(second);
  EXPECT_FALSE(Alive(first));
  EXPECT_TRUE(Alive(second));
  EXPECT_EQ(brush.get(), second);
}

TEST(GdiOwners, IconIsDestroyed) {
  // A 32 by 32 mask at one bit per pixel takes 32 * 32 / 8 = 128 bytes.
  const BYTE andMask[32 * 4] = {};
  const BYTE xorMask[32 * 4] = {};
  HICON raw = ::CreateIcon(nullptr, 32, 32, 1, 1, andMask, xorMask);
  ASSERT_NE(raw, nullptr);
  ICONINFO info{};
  { Utils::UniqueIcon icon(raw); }
  // GetIconInfo fails once the icon is destroyed.
  EXPECT_FALSE(::GetIconInfo(raw, &info));
}

TEST(SelectedObject, PutsThePreviousObjectBackWhenTheLastRestorerGoes) {
  Utils::UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  Utils::UniqueBrush red(::CreateSolidBrush(RGB(255, 0, 0)));
  Utils::UniqueBrush blue(::CreateSolidBrush(RGB(0, 0, 255)));
  const HGDIOBJ original = ::GetCurrentObject(dc.get(), OBJ_BRUSH);
  {
    Utils::SelectedObject outer(dc.get(), red.get());
    ASSERT_TRUE(outer);
    EXPECT_EQ(::GetCurrentObject(dc.get(), OBJ_BRUSH), red.get());
    Utils::SelectedObject kept;
    {
      Utils::SelectedObject inner(dc.get(), blue.get());
      EXPECT_EQ(::GetCurrentObject(dc.get(), OBJ_BRUSH), blue.get());
      // After the move only kept restores, so inner leaving its scope keeps blue selected.
      kept = std::move(inner);
    }
    EXPECT_EQ(::GetCurrentObject(dc.get(), OBJ_BRUSH), blue.get());
    kept.reset();
    // kept puts back what was current when blue was selected, red; outer then puts back the DC's
    // first brush.
    EXPECT_EQ(::GetCurrentObject(dc.get(), OBJ_BRUSH), red.get());
  }
  EXPECT_EQ(::GetCurrentObject(dc.get(), OBJ_BRUSH), original);
}

TEST(SelectedObject, AFailedSelectionRestoresNothing) {
  Utils::UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  Utils::UniqueBrush red(::CreateSolidBrush(RGB(255, 0, 0)));
  Utils::SelectedObject selected(dc.get(), red.get());
  {
    // A null brush cannot be selected; the owner tests false, and red must stay current after it
    // goes.
    Utils::SelectedObject failed(dc.get(), nullptr);
    EXPECT_FALSE(failed);
  }
  EXPECT_EQ(::GetCurrentObject(dc.get(), OBJ_BRUSH), red.get());
}

}  // namespace
