/*
 * Runs the installer's main window as the install flow's front end. InitWindow looks up the skin's
 * controls and sizes the title labels, then builds the CView, the records and the CInstallFlow,
 * and runs the flow's initialisation. Clicks, "checknet" and "install" notifications, root timers,
 * WM_CLOSE, the start query and posted install events all reach the flow through CallFlow, which
 * counts nested calls in flowDepth_. CView lets the flow act on the window's controls and prompts,
 * and each of its calls first checks the control pointer or windowGone_. At the final message the
 * posting target and the control pointers are cleared, and the flow is released once no flow call
 * is on the stack.
 */
#include "ui/main_wnd.h"

#include <objbase.h>
#include <oleacc.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "install/install_event_message.h"
#include "toolkit/paint_manager.h"
#include "toolkit/sequence_controls.h"
#include "ui/prompts.h"

namespace {

// Sent by other programs of the maker; answered with the downloader start
// report, once.
constexpr UINT kStartQueryMessage = WM_USER + 200;  // 1224
constexpr UINT kIconResource = 145;
constexpr wchar_t kProductName[] = L"Lumavox";
constexpr wchar_t kFinishedBarImage[] = L"res\\mainWnd\\installPrg3.png";

// Looks a control up by name and downcasts it. The result is null when the name is absent or the
// control is of another type, so every caller checks it.
template <typename T>
T* Find(const CMainWnd& window, const wchar_t* name) {
  return dynamic_cast<T*>(window.FindControl(name));
}

// The class is checked before the static_cast because any named control can be passed in. Null and
// controls of other classes are ignored.
void StartSequence(SkinUI::CControl* control, bool start) {
  if (control == nullptr || control->GetClass() != L"SequenceLabel") return;
  auto* label = static_cast<SkinUI::CSequenceLabel*>(control);
  if (start) {
    label->Start();
  } else {
    label->Stop();
  }
}

}  // namespace

// What the flow asks of the window, on the window's controls and prompts.
// Once the window is gone every call does nothing.
class CMainWnd::CView : public IInstallFlowView {
 public:
  explicit CView(CMainWnd& w) : w_(w) {}

  void ShowPage(int page) override {
    if (w_.mainTab_ != nullptr) w_.mainTab_->SelectItem(page, true);
  }
  int ShowPrompt(InstallPrompt prompt, const std::wstring& text) override {
    // Once the window is gone, the flow gets a cancel answer instead of a prompt with no owner.
    if (w_.windowGone_) return PromptResult::kCancel;
    return ::ShowPrompt(w_.ProcessSettings(), w_.GetHWND(), prompt, text);
  }
  std::wstring ProgressFormat() override {
    // The progress text's format is kept in the label's user data, not its text. It is empty when
    // the label is missing.
    return w_.progressLb_ != nullptr ? w_.progressLb_->GetUserData() : std::wstring();
  }
  void SetProgress(int percent, const std::wstring& text) override {
    if (w_.progressLb_ != nullptr) w_.progressLb_->SetText(text);
    if (w_.installPrg_ != nullptr) w_.installPrg_->SetValue(percent);
  }
  void ShowProgressComplete() override {
    if (w_.installPrg_ == nullptr) return;
    w_.installPrg_->SetValue(100);
    // The finished image replaces the bar's foreground only when that file exists under the
    // resource folder. Otherwise the bar shows 100 with its usual image.
    const std::wstring image = w_.ProcessSettings().ResourceFolder() + kFinishedBarImage;
    if (::PathFileExistsW(image.c_str())) {
      w_.installPrg_->SetForeImage(image);
      w_.installPrg_->Invalidate();
    }
  }
  std::wstring InstallDirText() override {
    return w_.installDirEdit_ != nullptr ? w_.installDirEdit_->GetText() : std::wstring();
  }
  void SetInstallDirText(const std::wstring& folder) override {
    if (w_.installDirEdit_ != nullptr) w_.installDirEdit_->SetText(folder);
  }
  bool DesktopShortcutChecked() override { return w_.createDSCb_ != nullptr && w_.createDSCb_->IsSelected(); }
  bool QuickLaunchChecked() override { return w_.createQSCb_ != nullptr && w_.createQSCb_->IsSelected(); }
  void EnableInstallButton(bool enabled) override {
    if (w_.customeInstallBtn_ != nullptr) w_.customeInstallBtn_->SetEnabled(enabled);
  }
  void FocusInstallButton() override {
    if (w_.customeInstallBtn_ != nullptr) w_.customeInstallBtn_->SetFocus();
  }
  bool BrowseForFolder(std::wstring& folder) override {
    if (w_.windowGone_) return false;
    // The new dialog style needs OLE on this thread.
    const HRESULT com = ::OleInitialize(nullptr);
    wchar_t displayName[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = w_.GetHWND();
    info.pszDisplayName = displayName;
    info.lpszTitle = L"选择一个文件夹";
    info.ulFlags = BIF_NEWDIALOGSTYLE;
    bool picked = false;
    // SHBrowseForFolderW returns null on cancel. A returned ID list is freed whether or not a path
    // came out of it.
    if (PIDLIST_ABSOLUTE item = ::SHBrowseForFolderW(&info)) {
      wchar_t path[MAX_PATH] = {};
      // Folders without a file-system path give failure or an empty path; folder is then left
      // unchanged and false is returned.
      if (::SHGetPathFromIDListW(item, path) && path[0] != L'\0') {
        folder = path;
        picked = true;
      }
      ::CoTaskMemFree(item);
    }
    // Only a successful OleInitialize, which includes S_FALSE, is balanced by OleUninitialize.
    if (SUCCEEDED(com)) ::OleUninitialize();
    return picked;
  }
  void SetTimer(unsigned id, uint32_t milliseconds) override {
    // Timers are set on the root so that their "timer" notifications pass Notify's sender check
    // and reach flow.OnTimer.
    if (w_.root_ != nullptr) w_.PaintManager().SetTimer(w_.root_, id, milliseconds);
  }
  void KillTimer(unsigned id) override {
    if (w_.root_ != nullptr) w_.PaintManager().KillTimer(w_.root_, id);
  }
  void BringToFront() override {
    if (!w_.windowGone_) ::SetForegroundWindow(w_.GetHWND());
  }
  void Close() override {
    if (!w_.windowGone_) w_.CSkinFrame::Close(1);
  }
  HWND Handle() override { return w_.windowGone_ ? nullptr : w_.GetHWND(); }
  // postTarget_ is atomic because pipeline workers post through it from their own threads. It
  // becomes null at the final message.
  void PostInstallEvent(int32_t code, double value, const std::wstring& text) override {
    ::PostInstallEvent(w_.postTarget_.load(), code, value, text);
  }
  void QueueNotification(InstallNotification notification, uint32_t wParam) override {
    if (w_.root_ == nullptr) return;
    // The notification is sent by name from the root. It comes back through Notify, which maps the
    // name to the enum again and hands the word to flow.OnNotification.
    w_.PaintManager().SendNotify(w_.root_, notification == InstallNotification::kCheckNet ? L"checknet" : L"install",
                                 wParam, 0, true);
  }

 private:
  CMainWnd& w_;
};

// Delegates with default parts: the system's preinstall checks and an empty pipeline factory.
CMainWnd::CMainWnd(SkinUI::CProcessSettings& settings, const CInstallConfig& config)
    : CMainWnd(settings, config, FlowParts()) {}

CMainWnd::CMainWnd(SkinUI::CProcessSettings& settings, const CInstallConfig& config, FlowParts parts)
    : CSkinFrame(settings, SkinFor(L"MainWnd.xml")), config_(config), parts_(std::move(parts)) {}

CMainWnd::~CMainWnd() {
  // The window first: its final message lets the flow go.
  if (GetHWND() != nullptr && ::IsWindow(GetHWND())) ::DestroyWindow(GetHWND());
  // Does nothing if OnFinalMessage has already released the flow.
  flow_.reset();
}

// Lets the skin name the sequence controls as elements.
std::unique_ptr<SkinUI::CControl> CMainWnd::CreateControl(const std::wstring& elementName) {
  return SkinUI::CreateSequenceControl(elementName);
}

// Caches pointers to the named controls; any of them may be null. Every pointer set here must also
// be cleared in ForgetControls.
void CMainWnd::FindControls() {
  root_ = PaintManager().GetRoot();
  mainTab_ = Find<SkinUI::CTabLayout>(*this, L"mainTabLt");
  titleTab_ = Find<SkinUI::CTabLayout>(*this, L"titleTabLt");
  titleGroup_ = FindControl(L"titleGrpCtn");
  backBtn_ = FindControl(L"backBtn");
  customeBtn_ = FindControl(L"customeBtn");
  customeInstallBtn_ = FindControl(L"customeInstallBtn");
  installDirEdit_ = Find<SkinUI::CEditControl>(*this, L"installDirEdit");
  createDSCb_ = Find<SkinUI::COptionControl>(*this, L"createDSCb");
  createQSCb_ = Find<SkinUI::COptionControl>(*this, L"createQSCb");
  treatyCb_ = Find<SkinUI::COptionControl>(*this, L"treatyCb");
  treatyBtn_ = Find<SkinUI::COptionControl>(*this, L"treatyBtn");
  progressLb_ = FindControl(L"progressLb");
  installPrg_ = Find<SkinUI::CProgressControl>(*this, L"installPrg");
  softNameLbl_ = FindControl(L"softNameLbl");
  installLogo_ = FindControl(L"installLogo");
  progressAnLb_ = FindControl(L"progressAnLb");
  finishedLbl_ = FindControl(L"finishedLbl");
  ableftBtn_ = FindControl(L"ableftBtn");
  abrightBtn_ = FindControl(L"abrightBtn");
}

// Runs at the final message, so that later CView calls and handlers find null pointers and skip
// their work.
void CMainWnd::ForgetControls() {
  root_ = nullptr;
  mainTab_ = titleTab_ = nullptr;
  titleGroup_ = backBtn_ = customeBtn_ = customeInstallBtn_ = progressLb_ = nullptr;
  installDirEdit_ = nullptr;
  createDSCb_ = createQSCb_ = treatyCb_ = treatyBtn_ = nullptr;
  installPrg_ = nullptr;
  softNameLbl_ = installLogo_ = progressAnLb_ = finishedLbl_ = ableftBtn_ = abrightBtn_ = nullptr;
}

void CMainWnd::FitTitleLabels() {
  for (const wchar_t* name : {L"bTitleLbl1", L"bTitleLbl2", L"bTitleLbl3", L"installLogo"}) {
    if (auto* label = Find<SkinUI::CLabelControl>(*this, name)) {
      // The label gets exactly the measured width of the product name before its text is set, so
      // the name fits. Labels missing from the skin are skipped.
      label->SetFixedWidth(label->MeasureTextWidth(kProductName));
      label->SetText(kProductName);
    }
  }
}

void CMainWnd::OnDpiChanged(int dpi) {
  CSkinFrame::OnDpiChanged(dpi);
  // The name is measured again in the font at the new scale.
  FitTitleLabels();
}

void CMainWnd::InitWindow() {
  InitFrame();
  ApplyFrameStyles();
  SetIcon(kIconResource);
  // The handle is published before the flow exists, so workers started by the flow can post to it
  // at once.
  postTarget_.store(GetHWND());
  FindControls();
  FitTitleLabels();
  CenterWindow();
  // The licence text is a link to a screen reader, whatever check box it is
  // drawn with.
  if (treatyBtn_ != nullptr) treatyBtn_->SetAccessibleRole(ROLE_SYSTEM_LINK);
  if (mainTab_ != nullptr) FocusPageButton(mainTab_->GetCurSel());

  view_ = std::make_unique<CView>(*this);
  records_ = std::make_unique<InstallFlowRecords>();
  // The flow is built last because Initialise already calls back through CView into the controls.
  // flow_ is declared after view_ and records_, so it is destroyed before the objects it refers
  // to.
  flow_ = std::make_unique<CInstallFlow>(*view_, *records_, config_, parts_.checks, parts_.pipeline);
  // The existing-installation questions come from here, inside window
  // creation, so they appear before the window is first shown.
  CallFlow([](CInstallFlow& flow) { flow.Initialise(); });
}

// A prompt inside a flow call runs a message loop in which the window can be destroyed and more
// calls arrive. For example, in OnClick → prompt → final message, windowGone_ is set while the
// depth is 1, so the flow is released only after the outermost call returns to depth 0. With no
// flow the call is skipped, and captured results keep their defaults.
template <typename Call>
void CMainWnd::CallFlow(Call call) {
  if (!flow_) return;
  ++flowDepth_;
  call(*flow_);
  --flowDepth_;
  ReleaseFlowIfGone();
}

void CMainWnd::ReleaseFlowIfGone() {
  // Ends the pipeline's and the network check's workers with the window,
  // before the entry routine releases analytics and the HTTP library.
  if (windowGone_ && flowDepth_ == 0) flow_.reset();
}

void CMainWnd::Notify(SkinUI::TNotify& msg) {
  if (msg.type == L"selectchanged") {
    OnSelectChanged(msg);
  } else if (msg.type == L"tabselect") {
    ApplyPageVisuals();
  } else if (msg.type == L"checknet" || msg.type == L"install") {
    // The flow reads the word of its own notifications.
    const InstallNotification notification =
        msg.type == L"checknet" ? InstallNotification::kCheckNet : InstallNotification::kInstall;
    // The wParam is narrowed to the 32-bit word that QueueNotification sent.
    const auto word = static_cast<uint32_t>(msg.wParam);
    CallFlow([notification, word](CInstallFlow& flow) { flow.OnNotification(notification, word); });
  } else if (msg.type == L"timer" && msg.sender != nullptr && msg.sender == root_) {
    const auto id = static_cast<unsigned>(msg.wParam);
    CallFlow([id](CInstallFlow& flow) { flow.OnTimer(id); });
  }
  // Every notification still reaches the frame after the flow has seen it.
  CSkinFrame::Notify(msg);
}

void CMainWnd::OnClick(SkinUI::TNotify& msg) {
  if (msg.sender == nullptr) return;
  // The name is copied before the flow runs, since the flow's handling may tear the window down.
  const std::wstring name = msg.sender->GetName();
  bool taken = false;
  CallFlow([&](CInstallFlow& flow) { taken = flow.OnClick(name); });
  // The frame's default click handling runs only when the flow declined the click and the window
  // still exists.
  if (!taken && !windowGone_) CSkinFrame::OnClick(msg);
}

// Keeps the link's check state equal to the check box. Checking the box also enables customeBtn_,
// and toggling the link on its own is undone.
void CMainWnd::OnSelectChanged(SkinUI::TNotify& msg) {
  if (treatyCb_ == nullptr || treatyBtn_ == nullptr) return;
  if (msg.sender == treatyCb_) {
    treatyBtn_->Selected(treatyCb_->IsSelected(), true);
    if (customeBtn_ != nullptr) customeBtn_->SetEnabled(treatyCb_->IsSelected());
  } else if (msg.sender == treatyBtn_ && treatyBtn_->IsSelected() != treatyCb_->IsSelected()) {
    // The link cannot be toggled on its own.
    treatyBtn_->Selected(treatyCb_->IsSelected(), true);
  }
}

void CMainWnd::ApplyPageVisuals() {
  if (mainTab_ == nullptr) return;
  static const wchar_t* const kBackgrounds[] = {L"res\\mainWnd\\bg1.png", L"res\\mainWnd\\bg2.png",
                                                L"res\\mainWnd\\bg3.png", L"res\\mainWnd\\bg4.png"};
  const int page = mainTab_->GetCurSel();
  // Only pages 0 to 3 index kBackgrounds. Page 7, for example, gets title item 0 and bg1.
  const bool known = page >= 0 && page <= 3;
  if (titleTab_ != nullptr && page != InstallPage::kInstalling) {
    // The title tab shows item 0 for an unknown page, 2 for the finish page and 1 otherwise. The
    // installing page leaves it as it is, because the title group is hidden there.
    titleTab_->SelectItem(!known ? 0 : page == InstallPage::kFinish ? 2 : 1, false);
  }
  if (root_ != nullptr) {
    // A background is a whole decoded window of pixels; the one left
    // behind is decoded again if its page comes back.
    const std::wstring previous = root_->GetBkImage();
    root_->SetBkImage(kBackgrounds[known ? page : 0]);
    // The previous image is released only when it differs, so re-applying the same page keeps its
    // decoded image.
    if (previous != root_->GetBkImage()) PaintManager().ReleaseImage(previous);
    root_->Invalidate();
  }
  // The installing page starts the progress animation. The finish page stops it and starts the
  // finished one, and other pages leave both as they are.
  if (page == InstallPage::kInstalling) {
    StartSequence(progressAnLb_, true);
  } else if (page == InstallPage::kFinish) {
    StartSequence(progressAnLb_, false);
    StartSequence(finishedLbl_, true);
  }
  const bool installing = page == InstallPage::kInstalling;
  if (titleGroup_ != nullptr) titleGroup_->SetVisible(!installing);
  if (installLogo_ != nullptr) installLogo_->SetVisible(installing);
  if (backBtn_ != nullptr) backBtn_->SetVisible(page == InstallPage::kCustom);
  FocusPageButton(page);
}

// Pages without a main button clear both the default button and the focus, so Enter presses
// nothing.
void CMainWnd::FocusPageButton(int page) {
  const wchar_t* name = page == InstallPage::kFirst    ? L"defaultInstallBtn"
                        : page == InstallPage::kCustom ? L"customeInstallBtn"
                        : page == InstallPage::kFinish ? L"openProduceBtn"
                                                       : nullptr;
  SkinUI::CControl* button = name != nullptr ? FindControl(name) : nullptr;
  PaintManager().SetDefaultButton(button);
  if (button != nullptr) {
    button->SetFocus();
  } else {
    PaintManager().SetFocus(nullptr);
  }
}

LRESULT CMainWnd::HandleCustomMessage(UINT msg, WPARAM, LPARAM lParam, bool& handled) {
  handled = false;
  if (msg == WM_CLOSE) {
    bool swallow = false;
    // The close is swallowed only when the flow asks for it. With no flow, swallow stays false and
    // the close goes ahead.
    CallFlow([&](CInstallFlow& flow) { swallow = flow.OnCloseRequest(); });
    handled = swallow;
    return 0;
  }
  if (msg == kStartQueryMessage) {
    CallFlow([](CInstallFlow& flow) { flow.OnStartQuery(); });
    return 0;
  }
  if (msg == WM_INSTALL_EVENT) {
    // The record is ours from here on, whatever happens to it.
    std::unique_ptr<InstallEvent> event(reinterpret_cast<InstallEvent*>(lParam));
    handled = true;
    if (event) {
      CallFlow([&](CInstallFlow& flow) { flow.OnInstallEvent(event->code, event->value, event->text); });
    }
    return 0;
  }
  // Every other message is left unhandled for the frame.
  return 0;
}

void CMainWnd::OnFinalMessage(HWND hwnd) {
  // These are set before the frame's teardown, so CView calls and worker posts made from now on do
  // nothing.
  windowGone_ = true;
  postTarget_.store(nullptr);
  ForgetControls();
  CSkinFrame::OnFinalMessage(hwnd);
  // If a flow call is still on the stack, the outermost CallFlow releases the flow instead.
  ReleaseFlowIfGone();
}
