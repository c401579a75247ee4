/*
 * Checks Utils::IsPathInside against real folders in a temporary directory: paths are judged after
 * case, dot steps, slashes, short names and links are resolved, and in these cases a folder does
 * not contain itself, a sibling sharing its prefix, or device and network paths.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "utils/contained_path.h"
#include "utils/text.h"

namespace {

TEST(ContainedPath, OnlyWhatLiesBelowTheResolvedFolderIsInside) {
  test::TempDir dir;
  const std::wstring root = dir.Path();
  for (const wchar_t* sub : {L"\\bob", L"\\bob2", L"\\bob\\sub", L"\\bob\\long folder name"}) {
    ASSERT_TRUE(::CreateDirectoryW((root + sub).c_str(), nullptr));
  }
  const std::wstring bob = root + L"\\bob";
  // GetShortPathNameW leaves the buffer empty where short names are off; the short_name case then
  // tests "\x.ini" and expects false.
  wchar_t shortName[MAX_PATH] = {};
  ::GetShortPathNameW((bob + L"\\long folder name").c_str(), shortName, MAX_PATH);
  // The same path as file_in_folder, with every backslash turned forward.
  std::wstring slashed = bob + L"\\x.ini";
  for (wchar_t& c : slashed)
    if (c == L'\\') c = L'/';

  const struct {
    const char* name;
    std::wstring path, folder;
    bool inside;
  } cases[] = {
      {"file_in_folder", bob + L"\\x.ini", bob, true},
      {"file_below", bob + L"\\sub\\x.ini", bob, true},
      {"missing_folders_below", bob + L"\\new\\deeper\\x.ini", bob, true},
      {"folder_with_backslash", bob + L"\\x.ini", bob + L"\\", true},
      {"other_case", root + L"\\BOB\\SUB\\x.ini", bob, true},
      {"dot_steps_that_stay", bob + L"\\sub\\..\\.\\x.ini", bob, true},
      {"forward_slashes", slashed, bob, true},
      {"short_name", std::wstring(shortName) + L"\\x.ini", bob, shortName[0] != 0},
      {"folder_itself", bob, bob, false},
      {"folder_itself_with_backslash", bob + L"\\", bob, false},
      {"sibling_sharing_the_prefix", root + L"\\bob2\\x.ini", bob, false},
      {"sibling_name_continues", root + L"\\bobby.ini", bob, false},
      {"parent_steps_out", bob + L"\\..\\bob2\\x.ini", bob, false},
      {"parent_steps_out_of_missing", bob + L"\\new\\..\\..\\x.ini", bob, false},
      {"parent", root + L"\\x.ini", bob, false},
      {"device_path", L"\\\\?\\" + bob + L"\\x.ini", bob, false},
      {"network_path", L"\\\\server\\share\\bob\\x.ini", bob, false},
      {"empty_path", L"", bob, false},
      {"empty_folder", bob + L"\\x.ini", L"", false},
  };
  for (const auto& c : cases) {
    // Each failing case names itself and prints both paths as UTF-8, and the loop goes on to the
    // rest.
    EXPECT_EQ(Utils::IsPathInside(c.path, c.folder), c.inside)
        << c.name << ": " << Utils::WideToNarrow(c.path, CP_UTF8) << " in " << Utils::WideToNarrow(c.folder, CP_UTF8);
  }
}

// The build plants a link inside a folder that leads out of it.
TEST(ContainedPath, ALinkInsideTheFolderIsFollowed) {
  const std::wstring bob = test::BuildPath(L"tests/utils/planted/profile/bob");
  EXPECT_TRUE(Utils::IsPathInside(bob + L"\\real\\x.ini", bob));
  // escape resolves outside bob, so a file reached through it is outside even when the folder
  // beneath it does not exist yet.
  EXPECT_FALSE(Utils::IsPathInside(bob + L"\\escape\\x.ini", bob));
  EXPECT_FALSE(Utils::IsPathInside(bob + L"\\escape\\new\\x.ini", bob));
}

}  // namespace
