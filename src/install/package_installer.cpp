#include "install/package_installer.h"

#include "install/paths.h"
#include "utils/held_file.h"
#include "utils/log.h"
#include "utils/text.h"

using namespace InstallEventCode;

namespace {

const wchar_t kInstallFailedText[] = L"安装包安装失败";

const wchar_t* Bool(bool value) { return value ? L"true" : L"false"; }

}  // namespace

CPackageInstaller::CPackageInstaller(InstallEventCallback callback, std::wstring packageArg)
    : callback_(std::move(callback)),
      packageArg_(std::move(packageArg)),
      run_({L"package", L"ABDEF", /*stopAtVerdict=*/true, /*idleWaitMs=*/100}) {
  using namespace InstallProtocol;
  auto text = [this](int32_t code) {
    return [this, code](const std::wstring& v) {
      Raise(code, 0, TextValue(v));
      return kNoVerdict;
    };
  };
  auto unsignedNumber = [this](int32_t code) {
    return [this, code](const std::wstring& v) {
      Raise(code, UnsignedValue(v));
      return kNoVerdict;
    };
  };
  keys_ = {
      {L"Progress=",
       [this](const std::wstring& v) {
         Raise(IST_CODE_PROGRESS, NumberValue(v));
         return kNoVerdict;
       }},
      {L"InstPath=", text(IST_INFO_INST_PATH)},
      StateRule([this] { Raise(INSTALL_SUCCESS, 0); }, [this] { Raise(IST_CODE_FAIL, 0, kInstallFailedText); }),
      {L"InstallVersion=", [this](const std::wstring& v) { return ReadVersion(v); }},
      {L"ExePath=", text(IST_INFO_EXE_PATH)},
      {L"StartExe=", text(IST_INFO_EXE_PATH)},
      {L"UninstExePath=", text(IST_INFO_UNINST_EXE)},
      {L"UninstExe=", text(IST_INFO_UNINST_EXE)},
      {L"UninstEp=", text(IST_INFO_UNINST_EP)},
      {L"Error=",
       [this](const std::wstring& v) {
         Raise(IST_CODE_FAIL, 1000, TextValue(v));
         return kVerdictFailure;
       }},
      {L"TopShowDetention=", unsignedNumber(IST_INFO_TOP_SHOW_DETENTION)},
      {L"FinsihCloseDetention=", unsignedNumber(IST_INFO_FINISH_CLOSE_DETENTION)},
      {L"StartUrl=", text(IST_INFO_START_URL)},
      {L"StartupStyle=",
       [this](const std::wstring& v) {
         const std::wstring word = WordValue(v);
         const double style = word == L"AutoStartup" ? 1 : word == L"UserStartup" ? 2 : 0;
         Raise(IST_INFO_STARTUP_STYLE, style);
         return kNoVerdict;
       }},
      // The package may name any code page by its number.
      {L"Encode=",
       [this](const std::wstring& v) {
         codePage_ = EncodeCodePage(v, true);
         return kNoVerdict;
       }},
      {L"Message=", text(IST_INFO_MESSAGE)},
  };
}

void CPackageInstaller::SetInstallJob(const InstallJob& job, std::wstring extraArguments) {
  job_ = job;
  extraArguments_ = std::move(extraArguments);
}

std::wstring CPackageInstaller::BuildCommandLine() const {
  std::wstring cmd = packageArg_;
  cmd += L" /S -console=show -version=1.0.0";
  cmd += L" -adminact=";
  cmd += Bool(job_.userIsAdmin);
  cmd += L" -authorizationact=";
  cmd += Bool(job_.processIsAdmin);
  cmd += L" -dsc=";
  cmd += Bool(job_.desktopShortcut);
  cmd += L" -ssc=";
  cmd += Bool(job_.quickLaunchShortcut);
  if (!extraArguments_.empty()) cmd += L" " + extraArguments_;
  if (!job_.installDir.empty()) {
    cmd += L" -instdir=\"" + job_.installDir + L"\"";
    // The installer takes /D= as the rest of the line, so it stays last and unquoted.
    cmd += L" /D=" + job_.installDir;
  }
  return cmd;
}

void CPackageInstaller::Start(std::unique_ptr<Utils::HeldFile> package, std::function<void()> whenFinished) {
  // The previous run reads the command line until its child has started.
  run_.Wait();
  commandLine_ = BuildCommandLine();
  run_.Start(std::move(package), [this, finished = std::move(whenFinished)] { Run(finished); });
}

bool CPackageInstaller::IsStartable(const Utils::HeldFile& package) const {
  std::wstring path = packageArg_;
  if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
  return package.IsAt(path);
}

void CPackageInstaller::Raise(int32_t code, double value, const std::wstring& text) { callback_(code, value, text); }

int CPackageInstaller::ReadVersion(const std::wstring& v) {
  // Read as "%d.%d.%d": the fields before the first unreadable one are taken.
  int32_t* fields[] = {&installedVersion_.major, &installedVersion_.minor, &installedVersion_.patch};
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at >= v.size() || v[at] != L'.') break;
      ++at;
    }
    int64_t n = 0;
    if (!InstallProtocol::IntegerValue(v, at, n, &at)) break;
    *fields[i] = static_cast<int32_t>(n);
  }
  return InstallProtocol::kNoVerdict;
}

int CPackageInstaller::ParseOutput(const std::wstring& chunk) { return InstallProtocol::ParseChunk(chunk, keys_); }

void CPackageInstaller::Run(const std::function<void()>& finished) {
  Raise(IST_CODE_START, 0);
  Raise(IST_CODE_PROGRESS, 0);
  // Never run what was not checked: only the held package, and only while
  // its path still names it.
  if (!run_.Image() || !IsStartable(*run_.Image())) {
    DEBUG_LOG_LINE(L"the package is not the checked one: %s", packageArg_.c_str());
    run_.ReleaseImage();
    Raise(IST_CODE_FAIL, 2);
    if (finished) finished();
    return;
  }
  const CChildOutputReader::Outcome run =
      run_.RunChild(commandLine_, codePage_, [this](const std::wstring& chunk) { return ParseOutput(chunk); });
  if (!run.launched) {
    Raise(IST_CODE_FAIL, 2);
    if (finished) finished();
    return;
  }

  if (!run.verdictSeen) {
    // Without a verdict the exit code decides: a package that ended with a
    // failure code has not installed anything we can start.
    if (run.exitCode == 0) {
      Raise(INSTALL_SUCCESS, 1);
    } else {
      DEBUG_LOG_LINE(L"package ended without a verdict, exit code %lu", run.exitCode);
      Raise(IST_CODE_FAIL, static_cast<double>(run.exitCode), kInstallFailedText);
    }
  }
  if (finished) finished();
}
