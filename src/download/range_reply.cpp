/*
 * Parses the response headers of a ranged package request and decides, once per answer, whether
 * its body continues the part file. Expect clears all state before each transfer, HeaderFun
 * records status, Content-Range and Content-Encoding as curl hands over each header line, and
 * Accept judges on the first body write and keeps a refusal for the rest of the transfer.
 */
#include "download/range_reply.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "download/header_line.h"

using Download::StartsWithNoCase;
using Download::Trimmed;

void CRangeReply::Expect(int64_t start, int64_t total, bool decoded, bool ifRange) {
  *this = CRangeReply();
  start_ = start;
  total_ = total;
  decoded_ = decoded;
  ifRange_ = ifRange;
}

size_t CRangeReply::HeaderFun(char* data, size_t size, size_t count, void* self) {
  auto* reply = static_cast<CRangeReply*>(self);
  const std::string line(data, size * count);
  if (StartsWithNoCase(line, "HTTP/")) {
    // A new answer (after a redirect or an interim 1xx): judge it afresh.
    reply->httpSeen_ = true;
    reply->judged_ = false;
    reply->rangeStart_ = -1;
    reply->rangeTotal_ = -1;
    reply->encoded_ = false;
    const size_t blank = line.find(' ');
    // The status is read after the first space, so "HTTP/1.1 206 Partial Content" gives 206; a
    // line without a space gives 0, which Judge refuses.
    reply->status_ = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
  } else if (StartsWithNoCase(line, "Content-Encoding:")) {
    const std::string value = Trimmed(line.substr(std::strlen("Content-Encoding:")));
    if (!value.empty() && !StartsWithNoCase(value, "identity")) reply->encoded_ = true;
  } else if (StartsWithNoCase(line, "Content-Range:")) {
    // "bytes first-last/total", total may be "*".
    const char* p = line.c_str() + std::strlen("Content-Range:");
    while (*p == ' ' || *p == '\t') ++p;
    if (StartsWithNoCase(p, "bytes")) p += 5;
    while (*p == ' ' || *p == '\t' || *p == '=') ++p;
    char* end = nullptr;
    // For "bytes 1000-1999/5000" this gives first 1000 and total 5000; a total of "*" leaves
    // rangeTotal_ at -1, which Judge does not compare.
    const long long first = std::strtoll(p, &end, 10);
    if (end != p && *end == '-') {
      reply->rangeStart_ = first;
      const char* slash = std::strchr(end, '/');
      if (slash && std::isdigit(static_cast<unsigned char>(slash[1])))
        reply->rangeTotal_ = std::strtoll(slash + 1, nullptr, 10);
    }
  }
  return size * count;
}

bool CRangeReply::Judge() const {
  if (!httpSeen_) return true;
  if (Changed()) return false;
  // An encoded body is taken only when curl decodes it and it is the whole package from offset 0.
  if (encoded_ && !(decoded_ && status_ == 200 && start_ == 0)) return false;
  if (status_ == 206) {
    if (rangeStart_ != start_) return false;
    return total_ < 0 || rangeTotal_ < 0 || rangeTotal_ == total_;
  }
  return status_ == 200 && start_ == 0;
}

bool CRangeReply::Accept() {
  if (refused_) return false;
  if (!judged_) {
    judged_ = true;
    refused_ = !Judge();
  }
  return !refused_;
}
