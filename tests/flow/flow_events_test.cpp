// The flow while it runs: progress texts, the pipeline's events and
// failures, the records at the finish, buttons and close requests.
#include "flow/flow_fixture.h"

using namespace flowtest;

namespace {

// ---- Progress ---------------------------------------------------------------

TEST_F(Flow, ProgressTextsOfBothPhases) {
  // Each case sets the scale and the skin's format, starts a download, lets time pass, then feeds
  // events. The download share is the scale times the fraction: 0.7 × 0.5 gives 35. Install events
  // that carry 0 still move the bar up from the download share, but the bar stops at 98. A value
  // above 0 lifts it to its own place, as in 70 + 30 × 0.5 = 85.
  const struct {
    const char* name;
    double scale;
    // An empty format leaves the flow's built-in text in use. A non-empty one replaces it: only
    // the first integer conversion is filled in, "%%" becomes "%", and every other conversion
    // stays as written.
    std::wstring format;  // the skin's user data of "progressLb"
    // The wait is counted from DL_CODE_START. A text that asks for patience needs more than 60000
    // ms, so 60000 still gets the ordinary text and 60001 gets the slow one.
    uint64_t msAfterStart;
    std::vector<test::RecordingFlowView::Posted> events;
    Actions expected;
  } cases[] = {
      {"half the download with the default scale",
       0.7,
       L"",
       0,
       {{DL_CODE_PROGRESS, 0.5, L""}},
       {L"progress 35 正在安装中:35%，请稍候..."}},
      {"after a minute the text asks for patience",
       0.7,
       L"",
       60001,
       {{DL_CODE_PROGRESS, 1.0, L""}},
       {L"progress 70 正在安装中:70%，请耐心等待..."}},
      {"exactly a minute is not yet slow",
       0.7,
       L"",
       60000,
       {{DL_CODE_PROGRESS, 0.5, L""}},
       {L"progress 35 正在安装中:35%，请稍候..."}},
      {"install events that carry 0",
       0.7,
       L"",
       0,
       {{IST_CODE_PROGRESS, 0, L""},
        {IST_CODE_PROGRESS, 0, L""},
        {IST_CODE_PROGRESS, 0, L""},
        {IST_CODE_PROGRESS, 0, L""},
        {IST_CODE_PROGRESS, 0, L""},
        {IST_CODE_PROGRESS, 0, L""},
        {IST_CODE_PROGRESS, 0, L""},
        {IST_CODE_PROGRESS, 0, L""}},
       {L"progress 74 正在安装中:74%，请稍候...", L"progress 78 正在安装中:78%，请稍候...",
        L"progress 83 正在安装中:83%，请稍候...", L"progress 88 正在安装中:88%，请稍候...",
        L"progress 92 正在安装中:92%，请稍候...", L"progress 97 正在安装中:97%，请稍候...",
        L"progress 98 正在安装中:98%，请稍候...", L"progress 98 正在安装中:98%，请稍候..."}},
      {"a package's own fraction beyond the floor, then 0 events",
       0.7,
       L"",
       0,
       {{IST_CODE_PROGRESS, 0.5, L""}, {IST_CODE_PROGRESS, 0, L""}, {IST_CODE_PROGRESS, 0.1, L""}},
       {L"progress 85 正在安装中:85%，请稍候...", L"progress 89 正在安装中:89%，请稍候...",
        L"progress 94 正在安装中:94%，请稍候..."}},
      {"the cap never takes back what was shown",
       0.7,
       L"",
       0,
       {{IST_CODE_PROGRESS, 1.0, L""}, {IST_CODE_PROGRESS, 0, L""}},
       {L"progress 100 正在安装中:100%，请稍候...", L"progress 100 正在安装中:100%，请稍候..."}},
      {"the skin's format with one integer and stray conversions",
       0.7,
       L"%s进度%05d%% %n%d",
       0,
       {{DL_CODE_PROGRESS, 0.5, L""}},
       {L"progress 35 %s进度00035% %n%d"}},
      {"a scale that is not a number",
       std::numeric_limits<double>::quiet_NaN(),
       L"",
       0,
       {{DL_CODE_PROGRESS, 0.5, L""}, {IST_CODE_PROGRESS, 0.5, L""}},
       {L"progress 0 正在安装中:0%，请稍候...", L"progress 0 正在安装中:0%，请稍候..."}},
      {"a scale of 0 gives the whole bar to the install",
       0.0,
       L"",
       0,
       {{DL_CODE_PROGRESS, 0.9, L""}, {IST_CODE_PROGRESS, 0, L""}},
       {L"progress 0 正在安装中:0%，请稍候...", L"progress 15 正在安装中:15%，请稍候..."}},
  };
  // A fresh flow per case, built after config_ and view_ are set, so that Make picks up this
  // case's scale and format.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_.DownloadScale = c.scale;
    view_.progressFormat = c.format;
    CInstallFlow& flow = Make();
    // Starting the download before advancing tick_ fixes the moment from which the one-minute
    // threshold is measured.
    flow.OnInstallEvent(DL_CODE_START, 0, L"");
    tick_ += c.msAfterStart;
    // Discards whatever the start produced, so only the listed events' output is compared.
    view_.Take();
    for (const auto& e : c.events) flow.OnInstallEvent(e.code, e.value, e.text);
    EXPECT_EQ(view_.Take(), c.expected) << Show(c.expected);
  }
}

// The share shown for the download only rises during one attempt, even when the downloader
// restarts. A failure that the user chooses to retry opens a new attempt, which starts again from
// 0.
TEST_F(Flow, TheDownloadShareNeverGoesBackWithinAnAttempt) {
  // Keeps only "progress N" from each progress action. It searches for the next space from index
  // 9, just past "progress ", which drops the label text.
  auto progress = [](const Actions& actions) {
    Actions shown;
    for (const std::wstring& a : actions)
      if (a.rfind(L"progress ", 0) == 0) shown.push_back(a.substr(0, a.find(L' ', 9)));
    return shown;
  };
  CInstallFlow& flow = Make();
  flow.OnClick(L"defaultInstallBtn");
  view_.DeliverNotifications();
  ASSERT_EQ(flow.Page(), InstallPage::kInstalling);
  view_.Take();
  // A downloader that starts over: the retry after a refused package, then
  // the next downloader after a failure.
  const test::RecordingFlowView::Posted events[] = {
      {DL_CODE_START, 1, L""},
      {DL_CODE_PROGRESS, 0.5, L""},
      {DL_CODE_NOTICE, 0, L"curl文件md5校验失败"},
      {DL_CODE_RETRY, 0, L"LibCurl"},
      {DL_CODE_START, 1, L""},
      {DL_CODE_PROGRESS, 0.2, L""},
      {DL_CODE_NOTICE, 7, L"curl下载失败，改用URLDownloadToFile下载"},
      {DL_CODE_PROGRESS, 0.1, L""},
      {DL_CODE_PROGRESS, 0.6, L""},
  };
  for (const auto& e : events) flow.OnInstallEvent(e.code, e.value, e.text);
  // After 0.5 gives 35, the values 0.2 and 0.1 would give 14 and 7, so 35 stays on screen. Only
  // 0.6 (42) moves the bar again. The notices and the retry add no progress actions.
  EXPECT_EQ(progress(view_.Take()), (Actions{L"progress 35", L"progress 35", L"progress 35", L"progress 42"}));

  // The attempt the window starts after a failure begins from nothing.
  view_.answers[InstallPrompt::kNetworkFailure] = {PromptResult::kOk};
  flow.OnInstallEvent(DL_CODE_FAIL, 28, L"URLDownloadToFile");
  view_.DeliverNotifications();
  ASSERT_EQ(flow.Page(), InstallPage::kInstalling);
  view_.Take();
  flow.OnInstallEvent(DL_CODE_START, 1, L"");
  flow.OnInstallEvent(DL_CODE_PROGRESS, 0.5, L"");
  // 35 is below the 42 reached before the failure, which shows that the highest value was reset
  // for the new attempt.
  EXPECT_EQ(progress(view_.Take()), (Actions{L"progress 35"}));
}

TEST_F(Flow, ProgressTextFromTheSkinIsCutToTheBuffer) {
  // 300 filler characters come before the conversion, so it lies beyond the buffer's reach.
  view_.progressFormat = std::wstring(300, L'x') + L"%d";
  Make().OnInstallEvent(DL_CODE_PROGRESS, 0.5, L"");
  const Actions a = view_.Take();
  ASSERT_EQ(a.size(), 1u);
  // Only the first 249 characters of the format survive. The "%d" is cut off before it can be
  // filled, and the percentage appears only in the value.
  EXPECT_EQ(a[0], L"progress 35 " + std::wstring(249, L'x'));
}

// ---- Pipeline events --------------------------------------------------------

TEST_F(Flow, DownloadFailureOffersARetryFromThePageBefore) {
  // A download failure raises the network-failure prompt. OK reinstalls with the settings of
  // whichever page led to installing. Cancel returns to that page, or closes when a copy is
  // already installed. Closing the prompt only goes back.
  const struct {
    const char* name;
    bool existing;
    bool fromCustomPage;
    int answer;
    bool productStarted;  // meanwhile
    Actions expected;
  } cases[] = {
      {"retry from the first page: the default folder, both shortcuts",
       false,
       false,
       PromptResult::kOk,
       false,
       {L"prompt network-failure", L"disable", L"free? C:", L"params {default} 1 1 0 1", L"page 0", L"(install 1)",
        L"page 2", L"start", L"enable"}},
      {"retry from the custom page: the custom folder and the boxes",
       false,
       true,
       PromptResult::kOk,
       false,
       {L"prompt network-failure", L"disable", L"free? C:", L"params {root}\\chosen\\lumavoxapp 0 1 0 1", L"page 1",
        L"(install 1)", L"page 2", L"start", L"enable"}},
      {"later: back to the page before",
       false,
       true,
       PromptResult::kCancel,
       false,
       {L"prompt network-failure", L"page 1"}},
      {"later with an installed copy: the installer ends",
       true,
       false,
       PromptResult::kCancel,
       false,
       {L"prompt network-failure", L"page 0", L"close"}},
      {"closing the prompt: back", true, false, PromptResult::kOther, false, {L"prompt network-failure", L"page 0"}},
      // The installer's own close goes through, although the installing
      // page still shows.
      {"retry while the product runs, with an installed copy",
       true,
       false,
       PromptResult::kOk,
       true,
       {L"prompt network-failure", L"prompt product-running", L"close", L"page 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears state left by the previous case: no running processes and no registry record of an
    // earlier install.
    running_.clear();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey);
    if (c.existing) Utils::WriteRegString(L"InstallPath", root_ + L"\\old");
    // With an installed copy, answering the existing-installation prompt with OK (update) is
    // enough to reach the installing page. That is why those cases click nothing.
    view_.answers[InstallPrompt::kExistingInstallation] = {PromptResult::kOk};  // update
    CInstallFlow& flow = Make();
    view_.installDir = root_ + L"\\chosen";
    view_.desktop = false;
    if (c.fromCustomPage) {
      flow.OnClick(L"customeBtn");
      flow.OnClick(L"customeInstallBtn");
    } else if (!c.existing) {
      flow.OnClick(L"defaultInstallBtn");
    }
    view_.DeliverNotifications();
    ASSERT_EQ(flow.Page(), InstallPage::kInstalling);
    view_.Take();
    view_.answers[InstallPrompt::kNetworkFailure] = {c.answer};
    // The product appears to be running only now, after installing began, so the retry meets the
    // product-running prompt.
    if (c.productStarted) running_.insert(kProductProcessName);
    flow.OnInstallEvent(DL_CODE_FAIL, 28, L"curl");
    view_.DeliverNotifications();
    // Expand fills the placeholders in the expected actions, such as {default} and {root}, before
    // comparing.
    EXPECT_EQ(view_.Take(), Expand(c.expected));
  }
}

// A failure during removal always shows the product-running prompt and goes back to page 0, and it
// closes the installer if a copy is installed. A failure during the install resets the bar to 0
// only once it has reached the install phase.
TEST_F(Flow, RemovalAndInstallFailures) {
  const struct {
    const char* name;
    bool existing;
    std::vector<test::RecordingFlowView::Posted> events;
    Actions expected;
  } cases[] = {
      {"removal failed, nothing installed",
       false,
       {{UNIST_CODE_FAIL, 1, L"可执行卸载文件不存在"}},
       {L"prompt product-running", L"page 0"}},
      {"removal error over an installed copy",
       true,
       {{UNIST_CODE_ERROR, 0, L"x"}},
       {L"prompt product-running", L"page 0", L"close"}},
      {"install failed in the install phase: the bar starts again",
       false,
       {{IST_CODE_PROGRESS, 0, L""}, {IST_CODE_FAIL, 1000, L"磁盘已满"}},
       {L"progress 74 正在安装中:74%，请稍候...", L"prompt install-failed 磁盘已满",
        L"progress 0 正在安装中:0%，请稍候...", L"page 0"}},
      {"install failed without a text, bar below 70 kept",
       false,
       {{DL_CODE_PROGRESS, 0.5, L""}, {IST_CODE_FAIL, 2, L""}},
       {L"progress 35 正在安装中:35%，请稍候...", L"prompt install-failed 安装失败", L"page 0"}},
      {"a package message and codes without a reaction",
       false,
       {{IST_INFO_MESSAGE, 0, L"请重启"},
        {DL_CODE_RETRY, 0, L""},
        {IST_INFO_UNINST_EXE, 0, L"u"},
        {5001, 0, L""},
        {5002, 0.5, L""},
        {5003, 0, L""},
        {3006, 0, L""},
        {-1, 0, L""}},
       {L"prompt package-message 请重启"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Utils::kInstallerRegistryKey);
    if (c.existing) Utils::WriteRegString(L"InstallPath", root_ + L"\\old");
    view_.answers[InstallPrompt::kExistingInstallation] = {PromptResult::kOk};
    CInstallFlow& flow = Make();
    if (!c.existing) flow.OnClick(L"defaultInstallBtn");
    view_.DeliverNotifications();
    view_.Take();
    for (const auto& e : c.events) flow.OnInstallEvent(e.code, e.value, e.text);
    EXPECT_EQ(view_.Take(), c.expected) << Show(c.expected);
  }
}

// The start of the install writes the settings at once. What the package reports is held without
// any visible effect until INSTALL_SUCCESS. At that point the finish page, the records, an
// optional launch and the two timers follow in that order.
TEST_F(Flow, RecordsAtInstallStartAndFinishThenTheFinishTimers) {
  const struct {
    const char* name;
    std::vector<test::RecordingFlowView::Posted> info;  // what the package reports
    Actions atFinish;
  } cases[] = {
      {"a package that reports nothing",
       {},
       {L"complete", L"page 3", L"registry {folder} []", L"settings {folder}", L"timer 10 3000",
        L"timer 11 4294967295"}},
      {"start at once, its own folder and delays",
       {{IST_INFO_INST_PATH, 0, L"D:\\P"},
        {IST_INFO_EXE_PATH, 0, L"D:\\P\\lumavoxapp.exe"},
        {IST_INFO_UNINST_EP, 0, L"D:\\P\\uninst.ep"},
        {IST_INFO_START_URL, 0, L"http://x/welcome"},
        {IST_INFO_STARTUP_STYLE, 1, L""},
        {IST_INFO_TOP_SHOW_DETENTION, 0, L""},
        {IST_INFO_FINISH_CLOSE_DETENTION, 5000, L""}},
       {L"complete", L"page 3", L"registry D:\\P [D:\\P\\uninst.ep]", L"settings D:\\P",
        L"launch [http://x/welcome] D:\\P\\lumavoxapp.exe", L"timer 11 5000"}},
      {"start from the finish button only",
       {{IST_INFO_STARTUP_STYLE, 2, L""}, {IST_INFO_FINISH_CLOSE_DETENTION, 0, L""}},
       {L"complete", L"page 3", L"registry {folder} []", L"settings {folder}", L"timer 10 3000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CInstallFlow& flow = Make();
    InstallFromFirstPage();
    const std::wstring folder = Default();
    flow.OnInstallEvent(IST_CODE_START, 0, L"");
    EXPECT_EQ(view_.Take(), (Actions{L"settings " + folder}));
    for (const auto& e : c.info) flow.OnInstallEvent(e.code, e.value, e.text);
    EXPECT_TRUE(view_.Take().empty());
    flow.OnInstallEvent(INSTALL_SUCCESS, 0, L"");
    Actions expected = c.atFinish;
    // The default folder is known only at run time, so the placeholder is substituted here.
    for (auto& a : expected) a = Utils::ReplaceAll(a, L"{folder}", folder);
    EXPECT_EQ(view_.Take(), expected);
    EXPECT_EQ(flow.ProgressValue(), 100);
  }

  // The timers: 10 once brings the window forward, 11 closes it.
  CInstallFlow& flow = Make();
  InstallFromFirstPage();
  flow.OnInstallEvent(INSTALL_SUCCESS, 0, L"");
  view_.Take();
  flow.OnTimer(CInstallFlow::kTopShowTimer);
  flow.OnTimer(CInstallFlow::kFinishCloseTimer);
  flow.OnTimer(2100);  // an animation's timer is not the flow's
  // Each timer is killed as it fires, so the flow brings the window to the front only once. The
  // close timer closes the window, and the unknown id 2100 is ignored.
  EXPECT_EQ(view_.Take(), (Actions{L"front", L"kill 10", L"kill 11", L"close"}));
}

// ---- Buttons and close requests ---------------------------------------------

TEST_F(Flow, ButtonsAndCloseRequestsPageByPage) {
  CInstallFlow& flow = Make();
  EXPECT_FALSE(flow.OnClick(L"minbtn"));
  // On the first page nothing blocks closing, so the request returns false.
  EXPECT_FALSE(flow.OnCloseRequest());

  // Folder browser: the picked folder as it is; a cancel keeps the text.
  view_.browsed = L"E:\\Apps";
  flow.OnClick(L"chDirBtn");
  // An empty result stands for a cancelled browse, so the second browse sets no folder.
  view_.browsed.clear();
  flow.OnClick(L"chDirBtn");
  flow.OnClick(L"customeBtn");
  flow.OnClick(L"backBtn");
  // customeBtn shows page 1 and moves focus there. backBtn returns to page 0. treatyBtn adds no
  // action on its own.
  flow.OnClick(L"treatyBtn");
  EXPECT_EQ(view_.Take(), (Actions{L"browse", L"dir E:\\Apps", L"browse", L"page 1", L"focus", L"page 0"}));

  // Exit confirmation on the first pages: "否" stays, "是" closes.
  view_.answers[InstallPrompt::kExitConfirmation] = {PromptResult::kCancel, PromptResult::kOther, PromptResult::kOk};
  flow.OnClick(L"closebtn");
  flow.OnClick(L"closebtn");
  flow.OnClick(L"closebtn");
  EXPECT_EQ(view_.Take(), (Actions{L"prompt exit", L"prompt exit", L"prompt exit", L"close"}));

  // Installing: no close, whoever asks.
  CInstallFlow& installing = Make();
  InstallFromFirstPage();
  // Returning true while installing means the close request is swallowed. The close button does
  // not even raise the exit prompt.
  EXPECT_TRUE(installing.OnCloseRequest());
  installing.OnClick(L"closebtn");
  EXPECT_TRUE(view_.Take().empty());

  // Finish page: close at once; the finish button starts the product only
  // for start-up style 2.
  for (const int style : {0, 1, 2}) {
    for (const wchar_t* button : {L"closebtn", L"openProduceBtn"}) {
      SCOPED_TRACE(U8(button) + " style " + std::to_string(style));
      CInstallFlow& finished = Make();
      InstallFromFirstPage();
      finished.OnInstallEvent(IST_INFO_EXE_PATH, 0, L"C:\\P\\lumavoxapp.exe");
      finished.OnInstallEvent(IST_INFO_STARTUP_STYLE, style, L"");
      finished.OnInstallEvent(INSTALL_SUCCESS, 0, L"");
      view_.Take();
      // On the finish page the close request returns false and no confirmation is asked for.
      EXPECT_FALSE(finished.OnCloseRequest());
      finished.OnClick(button);
      Actions expected;
      // Only style 2 with the finish button launches, with no URL. Every button on the finish page
      // then closes.
      if (style == 2 && std::wstring(button) == L"openProduceBtn")
        expected.push_back(L"launch [] C:\\P\\lumavoxapp.exe");
      expected.push_back(L"close");
      EXPECT_EQ(view_.Take(), expected);
    }
  }
}

}  // namespace
