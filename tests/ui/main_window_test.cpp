// The main window bound to the install flow: what the user sees on each
// page, how close requests and posted pipeline events are taken, and the
// catalogue of prompts on screen. The pipeline here starts nothing; the
// tests post its events to the window themselves, as its workers would.
#include <gtest/gtest.h>
#include <oleacc.h>

#include <memory>
#include <utility>
#include <vector>

#include "install/install_event_message.h"
#include "test_support.h"
#include "toolkit/layouts.h"
#include "toolkit/progress.h"
#include "ui/main_wnd.h"
#include "ui/prompts.h"
#include "ui_test_support.h"

namespace {

struct PipelineLog {
  int starts = 0;
  std::wstring installDir;
};

class IdlePipeline : public IInstallPipeline {
 public:
  explicit IdlePipeline(std::shared_ptr<PipelineLog> log) : log_(std::move(log)) {}
  void SetInstallJob(const InstallJob& job) override { log_->installDir = job.installDir; }
  void Start() override { ++log_->starts; }
  std::wstring PackagePath() const override { return log_->installDir + L"\\__Package_lumavoxapp.exe"; }
  WorkFolderStatus PrepareWorkFolder() override { return WorkFolderStatus(); }

 private:
  std::shared_ptr<PipelineLog> log_;
};

// Counts the calls this program makes, while it lives, to every way it has
// of starting something (the shell's ShellExecuteW where it is imported, and
// process creation with our token, a user's token or a token's owner), in
// place of the calls: their import slots point at a counter.
class StartSpy {
 public:
  StartSpy() {
    const std::pair<const char*, const char*> starts[] = {{"shell32.dll", "ShellExecuteW"},
                                                          {"kernel32.dll", "CreateProcessW"},
                                                          {"advapi32.dll", "CreateProcessAsUserW"},
                                                          {"advapi32.dll", "CreateProcessWithTokenW"}};
    auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name; ++dll) {
      auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
      auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
      for (; name->u1.AddressOfData; ++name, ++slot) {
        if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
        const char* function = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name;
        for (const auto& [library, wanted] : starts) {
          if (::lstrcmpiA(reinterpret_cast<const char*>(base + dll->Name), library) != 0 ||
              ::lstrcmpA(function, wanted) != 0)
            continue;
          slots_.push_back({&slot->u1.Function, Swap(&slot->u1.Function, reinterpret_cast<ULONG_PTR>(&Counted))});
          if (::lstrcmpA(wanted, "CreateProcessW") == 0) processCreation_ = true;
        }
      }
    }
  }
  ~StartSpy() {
    for (const auto& [slot, original] : slots_) Swap(slot, original);
  }
  StartSpy(const StartSpy&) = delete;
  StartSpy& operator=(const StartSpy&) = delete;

  bool Installed() const { return processCreation_; }
  static int calls;

 private:
  // Every one of them fails (0) when counted; on x64 one calling convention
  // serves them all, whatever their arguments.
  static ULONG_PTR WINAPI Counted() {
    ++calls;
    return 0;
  }
  static ULONG_PTR Swap(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD old = 0;
    ::VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    const ULONG_PTR previous = *slot;
    *slot = value;
    ::VirtualProtect(slot, sizeof(*slot), old, &old);
    return previous;
  }

  std::vector<std::pair<ULONG_PTR*, ULONG_PTR>> slots_;
  bool processCreation_ = false;
};
int StartSpy::calls = 0;

constexpr wchar_t kRecordKey[] = L"Software\\ZeltoSoft\\lumavoxapp";

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareToolkit(); }
  void SetUp() override {
    // No installed copy: the window opens on its first page.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kRecordKey);
    CMainWnd::FlowParts parts;
    auto log = log_;
    parts.pipeline = [log](InstallEventCallback) { return std::make_unique<IdlePipeline>(log); };
    window_ = std::make_unique<CMainWnd>(TestSettings(), config_, std::move(parts));
    ASSERT_NE(window_->Create(nullptr, L"Lumavox", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0), nullptr);
    PumpFor(50);
  }
  void TearDown() override {
    window_.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kRecordKey);
  }

  HWND Hwnd() const { return window_->GetHWND(); }
  template <typename T = SkinUI::CControl>
  T* Control(const wchar_t* name) const {
    return dynamic_cast<T*>(window_->FindControl(name));
  }
  int Page() const { return Control<SkinUI::CTabLayout>(L"mainTabLt")->GetCurSel(); }
  void Post(int32_t code, double value, const std::wstring& text = L"") {
    ASSERT_TRUE(PostInstallEvent(Hwnd(), code, value, text));
    PumpFor(30);
  }
  // What the page shows around its content.
  // titlePage -1: not looked at (before any page switch the skin's first
  // title page, empty like page 1 without its back button, shows).
  void ExpectPageLook(int page, int titlePage, const wchar_t* background, bool titleButtons, bool backButton) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    EXPECT_EQ(Page(), page);
    if (titlePage >= 0) {
      EXPECT_EQ(Control<SkinUI::CTabLayout>(L"titleTabLt")->GetCurSel(), titlePage);
    }
    EXPECT_EQ(Control(L"winCtn")->GetBkImage(), background);
    EXPECT_EQ(Control(L"titleGrpCtn")->IsVisibleInTree(), titleButtons);
    EXPECT_EQ(Control(L"backBtn")->IsVisibleInTree(), backButton);
  }

  std::shared_ptr<PipelineLog> log_ = std::make_shared<PipelineLog>();
  CInstallConfig config_;
  std::unique_ptr<CMainWnd> window_;
};

}  // namespace

TEST_F(MainWindowTest, OpensOnTheFirstPageWithTheProductNameFitted) {
  EXPECT_TRUE(::IsWindowVisible(Hwnd()));
  EXPECT_EQ(::GetWindowLongPtrW(Hwnd(), GWL_STYLE) & (WS_CAPTION | WS_MAXIMIZEBOX), 0);
  ExpectPageLook(0, -1, L"res\\mainWnd\\bg1.png", true, false);
  for (const wchar_t* name : {L"bTitleLbl1", L"bTitleLbl2", L"bTitleLbl3"}) {
    auto* label = Control<SkinUI::CLabelControl>(name);
    EXPECT_EQ(label->GetText(), L"Lumavox");
    EXPECT_EQ(label->GetFixedWidth(), label->MeasureTextWidth(L"Lumavox"));
    EXPECT_GT(label->GetFixedWidth(), 0);
  }
  EXPECT_FALSE(Control<SkinUI::CEditControl>(L"installDirEdit")->GetText().empty()) << "the default folder";
  EXPECT_NE(::SendMessageW(Hwnd(), WM_GETICON, ICON_BIG, 0), 0) << "icon 145";
  // The licence text is read as a link, though drawn as a check box.
  EXPECT_EQ(Control(L"treatyBtn")->AccessibleRole(), ROLE_SYSTEM_LINK);
}

TEST_F(MainWindowTest, MovedToAnotherScaleItFitsTheProductNameAgain) {
  // The name is measured in the font of the new scale: the label holds the
  // whole text, without a cut-off or a gap left from the old scale.
  for (int dpi : {144, 192, 96}) {
    SCOPED_TRACE(dpi);
    RECT window;
    ::GetWindowRect(Hwnd(), &window);
    RECT suggested{window.left, window.top, window.left + ::MulDiv(600, dpi, 96), window.top + ::MulDiv(400, dpi, 96)};
    ::SendMessageW(Hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    SkinUI::CPaintManager& pm = window_->PaintManager();
    pm.LayoutNow();
    RECT client;
    ::GetClientRect(Hwnd(), &client);
    EXPECT_EQ(client.right, ::MulDiv(600, dpi, 96));
    EXPECT_EQ(client.bottom, ::MulDiv(400, dpi, 96));
    auto* label = Control<SkinUI::CLabelControl>(L"bTitleLbl1");
    const int text = pm.MeasureText(label->GetFont(), L"Lumavox").cx;
    const RECT& at = label->GetPos();
    EXPECT_EQ(label->GetFixedWidth(), label->MeasureTextWidth(L"Lumavox"));
    EXPECT_GE(at.right - at.left, text);
    EXPECT_LE(at.right - at.left, text + 2);
  }
}

TEST_F(MainWindowTest, PagesCarryTheirTitleAreaBackgroundAndButtonsThroughAWholeInstall) {
  ClickControl(*window_, L"customeBtn");
  PumpFor(50);
  ExpectPageLook(1, 1, L"res\\mainWnd\\bg2.png", true, true);
  ClickControl(*window_, L"backBtn");
  PumpFor(50);
  ExpectPageLook(0, 1, L"res\\mainWnd\\bg1.png", true, false);

  ClickControl(*window_, L"defaultInstallBtn");
  ASSERT_TRUE(PumpUntil([&] { return Page() == 2; }));
  ExpectPageLook(2, 1, L"res\\mainWnd\\bg3.png", false, false);
  EXPECT_EQ(log_->starts, 1);

  // Installing: no close request is obeyed, whoever sends it.
  ::PostMessageW(Hwnd(), WM_CLOSE, 0, 0);
  ::PostMessageW(Hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  PumpFor(100);
  ASSERT_TRUE(::IsWindow(Hwnd()));

  // The bar and its text follow the events.
  Post(InstallEventCode::DL_CODE_PROGRESS, 0.5);
  EXPECT_EQ(Control(L"progressLb")->GetText(), L"正在安装中:35%，请稍候...");
  EXPECT_EQ(Control<SkinUI::CProgressControl>(L"installPrg")->GetValue(), 35);
  Post(InstallEventCode::IST_CODE_PROGRESS, 0);
  EXPECT_EQ(Control(L"progressLb")->GetText(), L"正在安装中:74%，请稍候...");
  EXPECT_EQ(Control<SkinUI::CProgressControl>(L"installPrg")->GetValue(), 74);

  // Success: the finish page, then the package's close timer ends the window.
  test::TempDir installed;
  Post(InstallEventCode::IST_INFO_INST_PATH, 0, installed.Path());
  Post(InstallEventCode::IST_INFO_TOP_SHOW_DETENTION, 0);
  Post(InstallEventCode::IST_INFO_FINISH_CLOSE_DETENTION, 400);
  Post(InstallEventCode::INSTALL_SUCCESS, 0);
  ExpectPageLook(3, 2, L"res\\mainWnd\\bg4.png", true, false);
  EXPECT_EQ(Control<SkinUI::CProgressControl>(L"installPrg")->GetValue(), 100);
  EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(Hwnd()); }, 5000)) << "timer 11 closes the window";
  EXPECT_EQ(window_->Flow(), nullptr) << "the flow goes with the window";
}

// The licence link has no target: a click on it starts nothing (an empty
// path given to the shell would open some folder, elevated) and changes no
// page.
TEST_F(MainWindowTest, TheLicenceLinkStartsNothing) {
  // Its row is hidden by the skin; shown here so that it can be clicked.
  Control(L"treatyBtn")->GetParent()->SetVisible(true);
  PumpFor(50);
  StartSpy spy;
  ASSERT_TRUE(spy.Installed()) << "this program creates processes through its import";
  StartSpy::calls = 0;
  ClickControl(*window_, L"treatyBtn");
  PumpFor(100);
  EXPECT_EQ(StartSpy::calls, 0);
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(log_->starts, 0);
  EXPECT_TRUE(Control<SkinUI::COptionControl>(L"treatyBtn")->IsSelected()) << "the link cannot be toggled on its own";
}

TEST_F(MainWindowTest, CloseRequestOnTheFirstPageEndsTheWindowAndUnknownEventsChangeNothing) {
  Post(9999, 1, L"x");
  Post(InstallEventCode::DL_CODE_RETRY, 0);
  EXPECT_EQ(Page(), 0);
  EXPECT_TRUE(::IsWindow(Hwnd()));
  HWND closed = Hwnd();
  ::PostMessageW(closed, WM_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(closed); }, 3000));
  // Events that still come for the closed window are refused (and their
  // records freed), also once the window has forgotten its handle.
  EXPECT_FALSE(PostInstallEvent(closed, InstallEventCode::DL_CODE_PROGRESS, 0.1, L""));
  EXPECT_FALSE(PostInstallEvent(nullptr, InstallEventCode::DL_CODE_PROGRESS, 0.1, L""));
  MSG stray;
  EXPECT_FALSE(::PeekMessageW(&stray, reinterpret_cast<HWND>(-1), WM_INSTALL_EVENT, WM_INSTALL_EVENT, PM_REMOVE))
      << "an event record posted to this thread's own queue";
}

TEST_F(MainWindowTest, InstallFailureShowsThePackageTextAndReturnsToTheFirstPage) {
  ClickControl(*window_, L"defaultInstallBtn");
  ASSERT_TRUE(PumpUntil([&] { return Page() == 2; }));
  Post(InstallEventCode::IST_CODE_PROGRESS, 0.5);
  ASSERT_GE(Control<SkinUI::CProgressControl>(L"installPrg")->GetValue(), 70);

  std::wstring shownText, shownCaption;
  WhileModal([&] {
    CMessageBoxWnd* box = ShownPrompt(L"MessageBox2Wnd");
    ASSERT_NE(box, nullptr);
    shownText = box->TextLabel()->GetText();
    shownCaption = box->CaptionLabel()->GetText();
    ClickControl(*box, L"closebtn");
  });
  Post(InstallEventCode::IST_CODE_FAIL, 5, L"磁盘已满");
  PumpUntil([&] { return Page() == 0; }, 3000);
  EXPECT_EQ(shownText, L"磁盘已满");
  EXPECT_EQ(shownCaption, L"温馨提示");
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(Control(L"progressLb")->GetText(), L"正在安装中:0%，请稍候...");
  EXPECT_EQ(Control<SkinUI::CProgressControl>(L"installPrg")->GetValue(), 0);
}

TEST_F(MainWindowTest, EveryPromptOfTheCatalogueShowsItsSkinTextAndCaption) {
  struct Case {
    InstallPrompt prompt;
    const wchar_t* text;  // given by the caller
    const wchar_t* cls;
    const wchar_t* shownText;     // null: the skin has no text label
    const wchar_t* shownCaption;  // null: the skin has no caption label
  } cases[] = {
      {InstallPrompt::kExitConfirmation, L"", L"ExitTipWnd", nullptr, nullptr},
      {InstallPrompt::kNetworkFailure, L"", L"NetworkTipWnd", nullptr, nullptr},
      {InstallPrompt::kExistingInstallation, L"", L"InstalledPathTipWnd", nullptr, nullptr},
      {InstallPrompt::kProductRunning, L"", L"MessageBox1Wnd", L"安装程序检测到Lumavox\r\n正在运行，请退出程序后再安装",
       L"温馨提示"},
      {InstallPrompt::kPackageMessage, L"包的消息", L"MessageBox1Wnd", L"包的消息", L"消息"},
      {InstallPrompt::kPackageMessage, L"", L"MessageBox1Wnd", L"", L"消息"},
      {InstallPrompt::kInvalidPath, L"", L"MessageBox2Wnd", L"无效路径", L"温馨提示"},
      {InstallPrompt::kLowDiskSpace, L"", L"MessageBox2Wnd", L"当前磁盘剩余空间低于1GB，请修改安装路径", L"温馨提示"},
      {InstallPrompt::kPoorNetwork, L"", L"MessageBox2Wnd", L"当前网络环境较差，请在网络通畅时进行安装", L"温馨提示"},
      {InstallPrompt::kInstallFailed, L"安装包损坏", L"MessageBox2Wnd", L"安装包损坏", L"温馨提示"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "prompt " << static_cast<int>(c.prompt));
    bool seen = false;
    std::wstring text, caption;
    WhileModal([&] {
      CMessageBoxWnd* box = ShownPrompt(c.cls);
      if (box == nullptr) return;
      seen = true;
      if (box->TextLabel() != nullptr) text = box->TextLabel()->GetText();
      if (box->CaptionLabel() != nullptr) caption = box->CaptionLabel()->GetText();
      ::PostMessageW(box->GetHWND(), WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(ShowPrompt(TestSettings(), Hwnd(), c.prompt, c.text), kMessageBoxCancel) << "Alt+F4 answers 1";
    ASSERT_TRUE(seen) << "no prompt of class " << testing::PrintToString(std::wstring(c.cls));
    if (c.shownText != nullptr) {
      EXPECT_EQ(text, c.shownText);
    }
    if (c.shownCaption != nullptr) {
      EXPECT_EQ(caption, c.shownCaption);
    }
  }
}

TEST_F(MainWindowTest, KeyboardStartsOnEachPagesMainButtonAndComesBackAfterAPrompt) {
  auto focus = [&] {
    SkinUI::CControl* c = window_->PaintManager().GetFocus();
    return c != nullptr ? c->GetName() : std::wstring(L"(none)");
  };
  EXPECT_EQ(focus(), L"defaultInstallBtn");
  SendKey(Hwnd(), VK_TAB);
  PumpFor(30);
  ASSERT_EQ(focus(), L"customeBtn");
  SendKey(Hwnd(), VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return Page() == 1; }));
  EXPECT_EQ(focus(), L"customeInstallBtn");

  // Escape asks the exit question, which opens on "否"; answering it with
  // the keyboard gives the focus back where it was, also to the text field.
  auto* edit = Control<SkinUI::CEditControl>(L"installDirEdit");
  struct Step {
    const wchar_t* focused;
    UINT answer;
  } steps[] = {{L"createDSCb", VK_ESCAPE}, {L"installDirEdit", VK_RETURN}};
  for (const Step& s : steps) {
    Control(s.focused)->SetFocus();
    PumpFor(30);
    std::wstring promptFocus;
    WhileModal([&] {
      CMessageBoxWnd* box = ShownPrompt(L"ExitTipWnd");
      ASSERT_NE(box, nullptr);
      SkinUI::CControl* f = box->PaintManager().GetFocus();
      promptFocus = f != nullptr ? f->GetName() : L"";
      SendKey(box->GetHWND(), s.answer);
    });
    SendKey(std::wstring(s.focused) == L"installDirEdit" ? edit->GetNativeWindow() : Hwnd(), VK_ESCAPE);
    PumpFor(200);
    ASSERT_TRUE(::IsWindow(Hwnd()));
    EXPECT_EQ(promptFocus, L"cancelBtn");
    EXPECT_EQ(focus(), s.focused);
  }
  // The system's focus follows through posted messages: a loaded machine takes a while.
  PumpUntil([&] { return ::GetFocus() == edit->GetNativeWindow(); }, 3000);
  EXPECT_EQ(::GetFocus(), edit->GetNativeWindow());

  // Enter in the folder field installs from this page.
  SendKey(edit->GetNativeWindow(), VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return Page() == 2; }));
  EXPECT_EQ(log_->starts, 1);
  EXPECT_EQ(focus(), L"(none)") << "the installing page has nothing to press";
}

TEST_F(MainWindowTest, EnterOnTheFirstPageInstalls) {
  SendKey(Hwnd(), VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return Page() == 2; }));
  EXPECT_EQ(log_->starts, 1);
}
