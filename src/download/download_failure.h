#pragma once
// Why a transfer, a part or a run of a curl downloader did not bring what
// it was asked for, as the downloaders pass it among themselves. curl's own
// result travels beside it unchanged; the numbers the events carry are made
// from it only where the events leave (download_events.h).

#include <curl/curl.h>

namespace Download {

enum class Failure {
  kNone,       // it brought what it was asked for
  kCurl,       // curl's result says why
  kPending,    // no transfer was made: a part still waiting, or one whose request could not be set up
  kPartFile,   // a part file cannot be opened, written, joined or held
  kNoHandle,   // no curl handle could be made
  kNoPackage,  // the probes found no package of the least length at the URL
  kNoRoom,     // the package does not fit on the drive
  kNoPath,     // the downloader was given no package path
};

struct Result {
  Failure failure = Failure::kNone;
  CURLcode curl = CURLE_OK;  // with kCurl

  static Result Of(Failure failure) { return {failure, CURLE_OK}; }
  static Result Curl(CURLcode code) { return code == CURLE_OK ? Result{} : Result{Failure::kCurl, code}; }
  bool Ok() const { return failure == Failure::kNone; }
  bool Is(CURLcode code) const { return failure == Failure::kCurl && curl == code; }
  bool operator==(const Result& other) const { return failure == other.failure && curl == other.curl; }
  bool operator!=(const Result& other) const { return !(*this == other); }
};

}  // namespace Download
