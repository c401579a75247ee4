#pragma once
// Owners for libcurl resources, and the rules every transfer of the package
// follows whatever the downloader: the server certificate and host name are
// checked against the system's trust store, a request that began over HTTPS
// is never redirected to plain HTTP, a transfer slower than 1 byte per
// second for 5 seconds fails, and a stop flag ends it at once.

#include <curl/curl.h>

#include <atomic>

// For the connection of a curl handle that has just connected (call it from
// curl's pre-request callback): true for plain HTTP; for HTTPS over
// Schannel, the system's verdict on the server's certificate for the host
// of the request; false for anything it cannot check.
bool IsCurlServerTrusted(CURL* handle);

class CCurlEasy {
 public:
  static constexpr long kLowSpeedLimit = 1;  // bytes per second
  static constexpr long kLowSpeedTime = 5;   // seconds
  // The download host's chain is a few hops; a loop must fail at once
  // instead of hammering the server until a timeout ends it.
  static constexpr long kMaxRedirects = 10;

  CCurlEasy();
  ~CCurlEasy();
  // Not movable: curl keeps a pointer to the object for the certificate check.
  CCurlEasy(const CCurlEasy&) = delete;
  CCurlEasy& operator=(const CCurlEasy&) = delete;

  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Peer and host verification, our own check of the certificate chain
  // against the system store before any request goes out, and no way back
  // from HTTPS to HTTP along redirects. Set again after Reset. Returns the
  // OR of the option results.
  CURLcode Secure();
  CURLcode StallRule();
  // Follows redirects, at most kMaxRedirects of them.
  CURLcode FollowRedirects();
  // For transfers without a progress function of their own (the probes).
  CURLcode StopOn(const std::atomic<bool>* stop);

  // curl_easy_perform; a request stopped because the certificate was not
  // trusted gives CURLE_PEER_FAILED_VERIFICATION, one redirected from HTTPS
  // to plain HTTP CURLE_UNSUPPORTED_PROTOCOL (as curl's own protocol limit).
  CURLcode Perform();
  // curl_easy_reset: every option is cleared, the connection is kept.
  void Reset();

  // A write function that takes and drops everything.
  static size_t Discard(char* data, size_t size, size_t count, void* user);

 private:
  static int PreRequest(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);
  static int StopCheck(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  CURL* handle_;
  bool certificateRefused_ = false;
  bool downgradeRefused_ = false;
  int requests_ = 0;     // requests of the running perform so far
  bool startedHttps_ = false;
};

class CCurlHeaders {
 public:
  CCurlHeaders() = default;
  ~CCurlHeaders() { curl_slist_free_all(list_); }
  CCurlHeaders(const CCurlHeaders&) = delete;
  CCurlHeaders& operator=(const CCurlHeaders&) = delete;

  void Add(const char* line) {
    if (curl_slist* grown = curl_slist_append(list_, line)) list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};
