// The flow's start: an installed copy offered before the window shows, and
// the checks of start install in their order.
#include "flow/flow_fixture.h"
#include "install/signed_programs.h"

using namespace flowtest;

namespace {

// ---- Initialisation with an installed copy ----------------------------------

TEST_F(Flow, AnInstalledCopyIsOfferedBeforeTheWindowShows) {
  // Each case pairs whether the product runs with the scripted answer to the installed-copy
  // prompt.
  const struct {
    const char* name;
    bool productRuns;
    int answer;
    Actions expected;
  } cases[] = {
      {"the product runs: only that prompt, then the end",
       true,
       PromptResult::kOk,
       {L"dir {default}", L"prompt product-running", L"close"}},
      {"update: start install into the installed folder",
       false,
       PromptResult::kOk,
       {L"dir {default}", L"prompt existing-installation", L"disable", L"free? C:",
        L"params {root}\\old 1 1 0 1 removes {root}\\old\\uninst.ep of {root}\\old", L"(install 1)", L"page 2",
        L"start", L"enable"}},
      {"open the installed product",
       false,
       PromptResult::kCancel,
       {L"dir {default}", L"prompt existing-installation", L"start {root}\\old\\lumavoxapp.exe", L"close"}},
      {"close the prompt", false, PromptResult::kOther, {L"dir {default}", L"prompt existing-installation", L"close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry entry is written on every pass, so each new flow finds the installed copy under
    // the root.
    Utils::WriteRegString(L"InstallPath", root_ + L"\\old");
    running_.clear();
    if (c.productRuns) running_.insert(kProductProcessName);
    view_.answers[InstallPrompt::kExistingInstallation] = {c.answer};
    // Make(false) skips the fixture's own initialisation, so the actions of this Initialise are
    // the ones recorded; it also replaces the previous case's flow.
    CInstallFlow& flow = Make(false);
    flow.Initialise();
    EXPECT_TRUE(flow.ExistingInstallFound());
    // The update case queues its install here; the others queue nothing. In its parameters Env's
    // answers give the last two flags as 0 1.
    view_.DeliverNotifications();
    EXPECT_EQ(view_.Take(), Expand(c.expected));
  }
}

// The installed folder comes from the registry, which any process of the
// user can write: with a publisher named, only its product is started.
TEST_F(Flow, OpeningTheInstalledProductNeedsTheNamedPublisher) {
  // With a publisher named, the installed program's signature is checked before it is started.
  config_.PublisherName = test::kTestPublisher;
  const std::wstring folder = root_ + L"\\old";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const struct {
    const wchar_t* state;
    Actions expected;
  } cases[] = {
      {L"publisher",
       {L"dir {default}", L"prompt existing-installation", L"start {root}\\old\\lumavoxapp.exe", L"close"}},
      {L"unsigned", {L"dir {default}", L"prompt existing-installation", L"close"}},
      {L"foreign", {L"dir {default}", L"prompt existing-installation", L"close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.state));
    // The copied program is signed by the named publisher, unsigned, or signed by someone else.
    // Only the first is started, and the other two end without any prompt.
    ASSERT_TRUE(::CopyFileW(test::SignedChild(c.state).c_str(), (folder + L"\\lumavoxapp.exe").c_str(), FALSE));
    Utils::WriteRegString(L"InstallPath", folder);
    view_.answers[InstallPrompt::kExistingInstallation] = {PromptResult::kCancel};
    Make(false).Initialise();
    view_.DeliverNotifications();
    EXPECT_EQ(view_.Take(), Expand(c.expected));
  }
}

// ---- Initialisation without an installed copy -------------------------------

// The account queries wait until the window has painted (its timer) unless a
// click needs them first; either way once, and a folder picked meanwhile
// stays in the box.
TEST_F(Flow, TheAccountQueriesWaitForTheFirstPaintOrAClickThatNeedsThem) {
  const struct {
    const char* name;
    const wchar_t* click;  // nullptr: none before the timer
    Actions expected;
  } cases[] = {
      {"nothing before the timer", nullptr, {L"kill 12", L"dir {default}"}},
      {"a folder picked", L"chDirBtn", {L"kill 12", L"dir {default}", L"browse", L"dir E:\\Apps"}},
      {"the custom page", L"customeBtn", {L"kill 12", L"dir {default}", L"page 1", L"focus"}},
      {"one-click install",
       L"defaultInstallBtn",
       {L"kill 12", L"dir {default}", L"disable", L"free? C:", L"params {default} 1 1 0 1", L"(install 1)", L"page 2",
        L"start", L"enable"}},
      {"a click that is not the flow's", L"minbtn", {L"kill 12", L"dir {default}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The box is cleared so the test can see whether initialisation has already filled it.
    view_.installDir.clear();
    CInstallFlow& flow = Make(false);
    // Env's lambdas count from here, so queries made while the flow was being built are not
    // counted.
    accountQueries_ = 0;
    flow.Initialise();
    // Initialise only sets timer 12 to 0 ms: no account query and no folder yet.
    EXPECT_EQ(view_.Take(), (Actions{L"timer 12 0"}));
    EXPECT_EQ(accountQueries_, 0);
    EXPECT_TRUE(view_.installDir.empty());

    // A folder browsed for is picked only in the chDirBtn case; the other clicks never browse.
    view_.browsed = L"E:\\Apps";
    if (c.click != nullptr) flow.OnClick(c.click);
    // In the folder-picked case the click has already done the deferred work (kill 12, then the
    // default folder) before browsing, so this timer adds nothing and the picked folder stays.
    flow.OnTimer(CInstallFlow::kAfterFirstPaintTimer);
    // A timer message already queued when it was killed.
    flow.OnTimer(CInstallFlow::kAfterFirstPaintTimer);
    view_.DeliverNotifications();
    EXPECT_EQ(view_.Take(), Expand(c.expected)) << Show(Expand(c.expected));
    // Only "at least once" is checked; the exact count depends on how many questions the flow
    // asks.
    EXPECT_GT(accountQueries_, 0);
    EXPECT_EQ(view_.installDir, c.click != nullptr && std::wstring(c.click) == L"chDirBtn" ? L"E:\\Apps" : Default());
  }
}

// ---- Start install: the checks in their order ------------------------------

TEST_F(Flow, StartInstallChecksInOrderAndStopsAtTheFirstThatFails) {
  // 3 + 270 = 273 characters, past the 260 the case name gives.
  const std::wstring tooLong = L"C:\\" + std::wstring(270, L'a');
  const struct {
    const char* name;
    std::set<std::wstring> running;
    bool existing;        // an installed copy is recorded
    std::wstring folder;  // empty: a new folder under the test's root
    uint64_t freeBytes;
    bool freeAnswered;
    bool handedOn;
    bool folderMade;
    Actions expected;
  } cases[] = {
      {"the uninstaller runs, nothing installed",
       {kUninstallerProcessName},
       false,
       L"",
       2 * kGiB,
       true,
       false,
       false,
       {L"prompt product-running"}},
      {"the uninstaller runs over an installed copy",
       {kUninstallerProcessName},
       true,
       L"",
       2 * kGiB,
       true,
       false,
       false,
       {L"prompt product-running", L"close"}},
      {"the product runs",
       {kProductProcessName},
       false,
       L"",
       2 * kGiB,
       true,
       false,
       false,
       {L"prompt product-running", L"close"}},
      {"both run: one prompt",
       {kProductProcessName, kUninstallerProcessName},
       false,
       L"",
       2 * kGiB,
       true,
       false,
       false,
       {L"prompt product-running"}},
      {"a name in other letter case is another program",
       {L"LumavoxApp.exe", L"LUMAVOXAPP_UN_ASA.EXE"},
       false,
       L"",
       2 * kGiB,
       true,
       true,
       true,
       {L"disable", L"free? C:", L"params {folder} 1 0 0 1", L"(install 1)", L"page 2", L"start", L"enable"}},
      {"a path longer than 260 characters",
       {},
       false,
       tooLong,
       2 * kGiB,
       true,
       false,
       false,
       {L"disable", L"prompt invalid-path", L"enable"}},
      {"0.9 GiB free: refused, but the folder was made",
       {},
       false,
       L"",
       kGiB - kGiB / 10,
       true,
       false,
       true,
       {L"disable", L"free? C:", L"prompt low-disk", L"enable"}},
      {"the free-space question fails",
       {},
       false,
       L"",
       0,
       false,
       false,
       true,
       {L"disable", L"free? C:", L"prompt low-disk", L"enable"}},
      {"exactly 1 GiB free",
       {},
       false,
       L"",
       kGiB,
       true,
       true,
       true,
       {L"disable", L"free? C:", L"params {folder} 1 0 0 1", L"(install 1)", L"page 2", L"start", L"enable"}},
  };
  // Each case gets a fresh folder, so folderMade shows what this case created.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey);
    if (c.existing) Utils::WriteRegString(L"InstallPath", root_ + L"\\old");
    freeBytes_ = c.freeBytes;
    freeAnswered_ = c.freeAnswered;
    const std::wstring folder = c.folder.empty() ? root_ + L"\\f" + std::to_wstring(n++) : c.folder;
    // Make's initialisation uses this answer and Make then discards its actions, so the recorded
    // actions come only from StartInstall.
    view_.answers[InstallPrompt::kExistingInstallation] = {PromptResult::kOther};  // the checks come later
    running_.clear();
    // No program runs while the flow initialises; the case's programs are set afterwards, so only
    // StartInstall's check sees them.
    CInstallFlow& flow = Make();
    running_ = c.running;
    // Desktop on and quick launch off give the "1 0" in each params line; the return value says
    // whether the job was handed on.
    EXPECT_EQ(flow.StartInstall(folder, true, false), c.handedOn);
    view_.DeliverNotifications();
    Actions expected = c.expected;
    for (auto& a : expected) a = Utils::ReplaceAll(a, L"{folder}", folder);
    EXPECT_EQ(view_.Take(), expected) << Show(expected);
    // In the 0.9 GiB case, 966367642 bytes are below 1 GiB, yet the folder exists: it is created
    // before the space check, and exactly 1 GiB passes.
    EXPECT_EQ(test::Exists(folder), c.folderMade);
  }
}

// The package lands in the run's protected folder: it must be there before
// anything is handed on, and its drive needs the room as well when it is
// another than the install folder's.
TEST_F(Flow, TheProtectedFolderIsThereAndItsDriveHasRoomBeforeTheStart) {
  const struct {
    const char* name;
    WorkFolderStatus work;
    uint64_t freeOnE;
    bool handedOn;
    Actions expected;
  } cases[] = {
      {"on the install folder's drive",
       {L"C:\\ProgramData\\~ZeltoTemp.92482B06FB471E17\\run-1", Utils::WorkFolderProblem::kNone, L""},
       0,
       true,
       {L"disable", L"free? C:", L"params {folder} 1 0 0 1", L"(install 1)", L"page 2", L"start", L"enable"}},
      {"on another drive with room",
       {L"e:\\ProgramData\\~ZeltoTemp.92482B06FB471E17\\run-1", Utils::WorkFolderProblem::kNone, L""},
       kGiB,
       true,
       {L"disable", L"free? C:", L"free? e:", L"params {folder} 1 0 0 1", L"(install 1)", L"page 2", L"start",
        L"enable"}},
      {"on another drive without room",
       {L"E:\\ProgramData\\~ZeltoTemp.92482B06FB471E17\\run-1", Utils::WorkFolderProblem::kNone, L""},
       kGiB - 1,
       false,
       {L"disable", L"free? C:", L"free? E:", L"prompt low-disk", L"enable"}},
      {"refused: a link in its place",
       {L"", Utils::WorkFolderProblem::kLink, L"C:\\ProgramData\\~ZeltoTemp.92482B06FB471E17"},
       0,
       false,
       {L"disable", L"prompt install-failed 临时工作目录不可用：目录位置被一个链接占用", L"enable"}},
      {"refused: no run folder",
       {L"", Utils::WorkFolderProblem::kNoRunFolder, L"C:\\ProgramData\\~ZeltoTemp.92482B06FB471E17"},
       0,
       false,
       {L"disable", L"prompt install-failed 临时工作目录不可用：无法创建本次安装的目录", L"enable"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake pipeline reads work_ through a pointer, so this case's answer must be in place
    // before Make builds the flow.
    work_ = c.work;
    // Both letter cases are answered, since the drive is asked in the case the work folder path
    // uses (e: stays e:).
    freeByDrive_ = {{L"E:", c.freeOnE}, {L"e:", c.freeOnE}};
    const std::wstring folder = root_ + L"\\w" + std::to_wstring(n++);
    CInstallFlow& flow = Make();
    EXPECT_EQ(flow.StartInstall(folder, true, false), c.handedOn);
    // The refused cases show no space query: the work folder is checked before any free space.
    EXPECT_EQ(flow.WorkFolderRefused(), c.work.problem != Utils::WorkFolderProblem::kNone);
    view_.DeliverNotifications();
    Actions expected = c.expected;
    for (auto& a : expected) a = Utils::ReplaceAll(a, L"{folder}", folder);
    EXPECT_EQ(view_.Take(), expected) << Show(expected);
  }
}

TEST_F(Flow, AFolderWithoutADriveLetterIsRefusedWithoutAskingForSpace) {
  // Folder creation is forced to succeed so the missing drive letter, not a missing share, decides
  // the outcome.
  createAlways_ = true;
  EXPECT_FALSE(Make().StartInstall(L"\\\\server\\share\\lumavoxapp", true, true));
  EXPECT_EQ(view_.Take(), (Actions{L"disable", L"prompt low-disk", L"enable"}));
}

TEST_F(Flow, TheJobGetsTheURLTheFolderTheOptionsAndTheInstalledVersionsUninstaller) {
  const std::wstring old = root_ + L"\\old";
  ASSERT_TRUE(Utils::CreateDirectories(old));
  // The old uninstaller exists, so a job aimed elsewhere names it for removal.
  test::WriteBytes(old + L"\\uninst.ep", "x");
  Utils::WriteRegString(L"InstallPath", old);
  CInstallFlow& flow = Make();
  // Somewhere else: the installed version is removed first.
  EXPECT_TRUE(flow.StartInstall(root_ + L"\\elsewhere", false, true));
  EXPECT_EQ(view_.Take(), Expand({L"disable", L"free? C:",
                                  L"params {root}\\elsewhere 0 1 0 1 removes {root}\\old\\uninst.ep of {root}\\old"}));
  EXPECT_EQ(url_, L"http://127.0.0.1:9/software/206");
  view_.DeliverNotifications();
  // The first attempt ends with an install failure before the second start.
  flow.OnInstallEvent(IST_CODE_FAIL, 0, L"");
  view_.Take();
  // Into the installed folder, whose settings keep the installed version.
  test::WriteBytes(old + L"\\set.ini", "[Uninstall]\r\nIsOverride=false\r\n");
  // Into the installed folder itself the job names no uninstaller to remove.
  EXPECT_TRUE(flow.StartInstall(old, true, true));
  EXPECT_EQ(view_.Take(), Expand({L"disable", L"free? C:", L"params {root}\\old 1 1 0 1"}));
}

TEST_F(Flow, NetworkCheckRunsOnItsOwnThreadAndItsVerdictDecides) {
  config_.IsCheckNet = true;
  // Only 0x40 lets the install start; the other two words end at the poor-network prompt.
  for (const uint32_t word : {0x00000040u, 0x00010000u, 0x00020001u}) {
    SCOPED_TRACE(word);
    networkWord_ = word;
    CInstallFlow& flow = Make();
    flow.OnClick(L"defaultInstallBtn");
    // A second press while the check runs starts nothing more.
    flow.OnClick(L"defaultInstallBtn");
    // Waits up to 500 × 10 ms, 5 seconds, for the check's thread to queue its notification.
    for (int i = 0; i < 500 && view_.QueuedNotifications() == 0; ++i) ::Sleep(10);
    view_.DeliverNotifications();
    Actions expected = {L"disable", L"free? C:", L"params {default} 1 1 0 1",
                        L"(checknet " + std::to_wstring(word) + L")"};
    if (word == 0x40) {
      expected.insert(expected.end(), {L"page 2", L"start", L"enable"});
    } else {
      expected.insert(expected.end(), {L"prompt poor-network", L"enable"});
    }
    EXPECT_EQ(view_.Take(), Expand(expected));
    // Nothing else is queued: the second click started no second check.
    EXPECT_EQ(view_.QueuedNotifications(), 0u);
  }
}

}  // namespace
