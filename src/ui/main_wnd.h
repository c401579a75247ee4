#pragma once
// The installer's main window: the four pages of "mainWnd.xml" bound to the
// install flow. The flow decides (pages, prompts, progress, records, what a
// click starts); the window carries its decisions out on the controls and
// prompts, and feeds it clicks, notifications, timers, close requests and
// pipeline events.

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "flow/install_flow.h"
#include "toolkit/button.h"
#include "toolkit/edit.h"
#include "toolkit/label.h"
#include "toolkit/layouts.h"
#include "toolkit/progress.h"
#include "ui/skin_frame.h"

class CMainWnd : public CSkinFrame {
 public:
  // The flow's parts can be replaced for tests; by default the machine's
  // (without a pipeline factory, the download-and-install job).
  struct FlowParts {
    PreinstallChecks checks = PreinstallChecks::System();
    InstallPipelineFactory pipeline;
  };

  // The settings and the configuration must outlive the window.
  CMainWnd(SkinUI::CProcessSettings& settings, const CInstallConfig& config);
  CMainWnd(SkinUI::CProcessSettings& settings, const CInstallConfig& config, FlowParts parts);
  ~CMainWnd() override;

  std::unique_ptr<SkinUI::CControl> CreateControl(const std::wstring& elementName) override;
  void Notify(SkinUI::TNotify& msg) override;
  void OnClick(SkinUI::TNotify& msg) override;

  // Null before initialisation and once the window is gone.
  CInstallFlow* Flow() const { return flow_.get(); }

 protected:
  void InitWindow() override;
  void OnDpiChanged(int dpi) override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  class CView;
  friend class CView;

  void FindControls();
  void ForgetControls();
  void FitTitleLabels();
  // The title area, background and title buttons that go with the page
  // "mainTabLt" shows.
  void ApplyPageVisuals();
  // The keyboard starts on the page's main button, which Enter also presses.
  void FocusPageButton(int page);
  void OnSelectChanged(SkinUI::TNotify& msg);
  // Every call into the flow goes through here: the window may go away
  // while the flow shows a prompt, and the flow must outlive its own call.
  template <typename Call>
  void CallFlow(Call call);
  void ReleaseFlowIfGone();

  const CInstallConfig& config_;
  FlowParts parts_;
  std::unique_ptr<CView> view_;
  std::unique_ptr<InstallFlowRecords> records_;
  std::unique_ptr<CInstallFlow> flow_;
  int flowDepth_ = 0;
  bool windowGone_ = false;
  std::atomic<HWND> postTarget_{nullptr};  // read by the pipeline's workers

  SkinUI::CControl* root_ = nullptr;
  SkinUI::CTabLayout* mainTab_ = nullptr;
  SkinUI::CTabLayout* titleTab_ = nullptr;
  SkinUI::CControl* titleGroup_ = nullptr;
  SkinUI::CControl* backBtn_ = nullptr;
  SkinUI::CControl* customeBtn_ = nullptr;
  SkinUI::CControl* customeInstallBtn_ = nullptr;
  SkinUI::CEditControl* installDirEdit_ = nullptr;
  SkinUI::COptionControl* createDSCb_ = nullptr;
  SkinUI::COptionControl* createQSCb_ = nullptr;
  SkinUI::COptionControl* treatyCb_ = nullptr;
  SkinUI::COptionControl* treatyBtn_ = nullptr;
  SkinUI::CControl* progressLb_ = nullptr;
  SkinUI::CProgressControl* installPrg_ = nullptr;
  // Not in the shipped skin; every use is skipped then.
  SkinUI::CControl* softNameLbl_ = nullptr;
  SkinUI::CControl* installLogo_ = nullptr;
  SkinUI::CControl* progressAnLb_ = nullptr;
  SkinUI::CControl* finishedLbl_ = nullptr;
  SkinUI::CControl* ableftBtn_ = nullptr;
  SkinUI::CControl* abrightBtn_ = nullptr;
};
