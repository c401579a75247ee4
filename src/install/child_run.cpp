#include "install/child_run.h"

#include "install/paths.h"
#include "utils/held_file.h"
#include "utils/process.h"
#include "utils/thread.h"

CChildRun::CChildRun(Settings settings) : settings_(settings) {}

CChildRun::~CChildRun() {
  thread_.reset();
  image_.reset();
}

void CChildRun::Wait() { thread_.reset(); }

bool CChildRun::Start(std::unique_ptr<Utils::HeldFile> image, std::function<void()> body) {
  thread_.reset();
  image_ = std::move(image);
  thread_ = std::make_unique<Utils::Thread>(nullptr, settings_.threadName, [body = std::move(body)](void*) { body(); });
  if (!thread_->Handle()) {
    thread_.reset();
    image_.reset();
    return false;
  }
  thread_->Resume();
  return true;
}

void CChildRun::ReleaseImage() { image_.reset(); }

CChildOutputReader::Outcome CChildRun::RunChild(const std::wstring& commandLine, const int32_t& codePage,
                                                const CChildOutputReader::ChunkParser& parse) {
  CChildOutputReader::Options options;
  options.stopAtVerdict = settings_.stopAtVerdict;
  options.idleWaitMs = settings_.idleWaitMs;
  // Held until the child runs from it; then the pipeline may delete it.
  options.launched = [this] { image_.reset(); };
  // The program's own folder, not whatever folder the installer was started
  // in: the protected run folder. It is the child's temporary folder too,
  // where an installer unpacks the libraries it then loads.
  if (image_) {
    options.workingDir = InstallPaths::ParentFolder(image_->Path());
    options.environment = {{L"TEMP", options.workingDir}, {L"TMP", options.workingDir}};
  }
  options.image = image_.get();
  const CChildOutputReader::Outcome run =
      CChildOutputReader::RunChild(process_, commandLine, codePage, parse, options, settings_.what);
  image_.reset();
  return run;
}
