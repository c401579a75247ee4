#pragma once
// The run of one child program, as both child runners (the package and the
// old version's uninstaller) carry it out: a worker thread, the program file
// held from its check until the child has started from it, the child started
// in that file's own folder (the run's protected folder) with TEMP and TMP
// naming that folder too, its output read with the runner's reader, and the
// outcome handed back for the runner's events.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "install/child_output_reader.h"

namespace Utils {
class HeldFile;
class Process;
class Thread;
}  // namespace Utils

class CChildRun {
 public:
  struct Settings {
    const wchar_t* what;        // names the child in the log ("package")
    const wchar_t* threadName;  // of the worker
    // Leave the reading at the first verdict (the package), or read on until
    // the child ends (the uninstaller).
    bool stopAtVerdict;
    // How long to wait for the child's end while its pipe is empty (ms).
    DWORD idleWaitMs;
  };

  explicit CChildRun(Settings settings);
  // Waits for the worker, and so for the child to end.
  ~CChildRun();
  CChildRun(const CChildRun&) = delete;
  CChildRun& operator=(const CChildRun&) = delete;

  // Waits for the previous run's worker to end.
  void Wait();
  // Waits for the previous run, holds image and runs body on a new worker.
  // False, with the image let go, when no worker could be made.
  bool Start(std::unique_ptr<Utils::HeldFile> image, std::function<void()> body);

  // On the worker: the held program file (null once let go), and letting
  // it go without a run.
  Utils::HeldFile* Image() const { return image_.get(); }
  void ReleaseImage();
  // On the worker: starts the child from the held file with the command
  // line, reads it (CChildOutputReader::Run) decoded with codePage as it
  // stands at each chunk, and waits for its end. The file is let go as soon
  // as the child has started, or could not be.
  CChildOutputReader::Outcome RunChild(const std::wstring& commandLine, const int32_t& codePage,
                                       const CChildOutputReader::ChunkParser& parse);

 private:
  Settings settings_;
  std::unique_ptr<Utils::HeldFile> image_;
  std::unique_ptr<Utils::Process> process_;
  std::unique_ptr<Utils::Thread> thread_;
};
