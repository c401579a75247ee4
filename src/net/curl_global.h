#pragma once
// curl's global initialisation, run on a worker thread so that the window
// does not wait for it (on Windows it brings up the security packages, tens
// of milliseconds), and awaited by everything that calls into curl: no curl
// call may run while it is under way.

#include <atomic>
#include <functional>
#include <memory>

class CCurlGlobal {
 public:
  // Gives a CURLcode; kept free of curl's header, which must come before
  // windows.h wherever it is included.
  using Init = std::function<int()>;

  // Prepares the initialisation (curl_global_init with every feature unless
  // init says otherwise); it runs once Start is called or a curl user first
  // waits for it. onFailure runs once, from Settle, when it failed. One
  // owner at a time, made before any other thread uses curl.
  explicit CCurlGlobal(std::function<void()> onFailure, Init init = Init());
  // Waits for an initialisation under way, cleans up after a successful one
  // and forgets it: after every curl user has finished. An initialisation
  // that never started is dropped without running.
  ~CCurlGlobal();
  CCurlGlobal(const CCurlGlobal&) = delete;
  CCurlGlobal& operator=(const CCurlGlobal&) = delete;

  // Lets the initialisation run on its worker thread, if it has not yet.
  // The entry routine calls it once the window is on the screen: the
  // libraries curl brings up would otherwise contend with the window's own
  // for the loader.
  static void Start();
  // Starts the initialisation if needed and waits until it has ended: true
  // when it succeeded, and when no owner exists (the program initialises
  // curl itself).
  static bool Wait();
  // Wait, and after a failure run onFailure the first time. From the thread
  // that owns the configuration, before it reads what onFailure writes.
  static void Settle();

 private:
  struct State;
  static std::atomic<State*> published_;  // the owner's state, once complete
  std::unique_ptr<State> state_;
};
