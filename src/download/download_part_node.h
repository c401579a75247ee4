#pragma once
// One part of a segmented download: its own part file, its own connection,
// and where the next byte goes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "download/download_util.h"
#include "download/range_reply.h"
#include "net/curl_easy.h"
#include "trust/sha256_hasher.h"
#include "utils/digest.h"
#include "utils/held_file.h"

class CMTCurlDownloader;

struct DownloadPartNode {
  Utils::HeldFile* file = nullptr;    // the part file, held by the downloader; null once complete
  int64_t next = 0;                   // absolute offset of the next byte to receive
  int64_t end = 0;                    // absolute offset of the part's last byte
  std::unique_ptr<CCurlEasy> handle;  // reused across the part's retries
  std::string url;                    // the final URL
  std::wstring partPath;
  int32_t result = -1;               // -1 waiting, 0 complete, -2 part file error, else curl's result
  bool silent = false;               // the last transfer got no byte of its body within the patience
  bool changed = false;              // the server's file changed since the part's first bytes (If-Range)
  std::atomic<int64_t> received{0};  // bytes in the part file; read by the progress gate of both parts
  CMTCurlDownloader* owner = nullptr;
  CRangeReply reply;               // the answer to the current range request
  int64_t start = 0;               // absolute offset of the part's first byte
  std::atomic<bool> ended{false};  // no more bytes come in this attempt
  // Every byte written to the part file, for the package's digests; null
  // when they are not taken as written. md5 is the package's, fed by the
  // first part only.
  std::unique_ptr<Utils::ChunkedSha256> sha256;
  Utils::Md5Hasher* md5 = nullptr;
};
