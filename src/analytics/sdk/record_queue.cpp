#include "analytics/sdk/record_queue.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "analytics/sdk/diagnostics.h"
#include "analytics/sdk/encoding.h"
#include "utils/desktop_user.h"
#include "utils/handle.h"
#include "utils/text.h"

namespace collect {

namespace {

bool WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// Writes the records to a new file beside the staging file and moves it over
// the old one, so the file is always either the old list or the new one.
bool ReplaceStagingFile(const std::string& path, const std::deque<std::string>& records) {
  // The file lies in the user's profile: written as the user.
  const Utils::CDesktopUserScope user(L"analytics staging");
  if (!user.Proceed()) return false;
  const std::wstring target = Utils::NarrowToWide(path, CP_UTF8);
  const std::wstring fresh = target + L".new";
  // Only a file made here and now is written: the folder belongs to the
  // user, who could have put a link to some other file under that name.
  auto create = [&] {
    return ::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  Utils::UniqueFileHandle file(create());
  if (!file && ::GetLastError() == ERROR_FILE_EXISTS) {
    ::DeleteFileW(fresh.c_str());  // left by a run that ended while writing it
    file.reset(create());
  }
  if (!file) return false;
  bool ok = true;
  std::string chunk;
  for (const std::string& record : records) {
    chunk += record;
    chunk += '\n';
    if (chunk.size() >= (1u << 16)) {
      ok = ok && WriteAll(file.get(), chunk);
      chunk.clear();
    }
  }
  ok = ok && WriteAll(file.get(), chunk) && ::FlushFileBuffers(file.get());
  ok = file.close() && ok;
  ok = ok && ::MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) ::DeleteFileW(fresh.c_str());
  return ok;
}

// The collector read the request and cannot take what it holds (a malformed
// batch, one too large): the same records sent again get the same answer.
// Any other refusal (an endpoint gone, access denied, a proxy, an overloaded
// server) says nothing against the records.
bool RefusesTheRecords(long status) { return status == 400 || status == 413 || status == 422; }

void Append(std::vector<std::string>& to, const std::vector<std::string>& records) {
  to.insert(to.end(), records.begin(), records.end());
}

std::string Excerpt(const std::string& record) {
  constexpr size_t kShown = 80;
  return record.size() <= kShown ? record : record.substr(0, kShown) + "...";
}

}  // namespace

RecordQueue::RecordQueue(std::string stagingPath, std::unique_ptr<RecordSender> sender)
    : stagingPath_(std::move(stagingPath)), sender_(std::move(sender)) {}

RecordQueue::~RecordQueue() { Stage(); }

void RecordQueue::Add(std::string record) {
  const std::lock_guard<std::mutex> lock(queueLock_);
  queue_.push_back(std::move(record));
  if (queue_.size() > kCapacity) queue_.pop_front();
  unsaved_ = true;
}

size_t RecordQueue::Size() const {
  const std::lock_guard<std::mutex> lock(queueLock_);
  return queue_.size();
}

std::vector<std::string> RecordQueue::Records() const {
  const std::lock_guard<std::mutex> lock(queueLock_);
  return std::vector<std::string>(queue_.begin(), queue_.end());
}

void RecordQueue::LoadStagedRecordsLocked() {
  if (!stagedNotLoaded_) return;
  stagedNotLoaded_ = false;
  const size_t free = kCapacity - std::min(kCapacity, queue_.size());
  if (free == 0 || stagingPath_.empty()) return;
  // Read as the user: records read here are sent to the collector.
  const Utils::CDesktopUserScope user(L"analytics staging read");
  if (!user.Proceed()) return;
  const Utils::UniqueStdioFile file(::_wfopen(Utils::NarrowToWide(stagingPath_, CP_UTF8).c_str(), L"rb"));
  if (!file) return;
  // The file keeps these until the collector has taken them.
  const std::deque<std::string> staged = ReadStagedRecords(file.get(), free);
  queue_.insert(queue_.begin(), staged.begin(), staged.end());
}

bool RecordQueue::SaveLocked() {
  if (stagingPath_.empty()) return false;
  if (!ReplaceStagingFile(stagingPath_, queue_)) {
    WriteDiagnostic("Failed to stage " + std::to_string(queue_.size()) + " records to '" + stagingPath_ + "'");
    return false;
  }
  unsaved_ = false;
  fileHasSent_ = false;
  return true;
}

void RecordQueue::SaveBeforeSending() {
  const std::lock_guard<std::mutex> lock(queueLock_);
  LoadStagedRecordsLocked();
  if (unsaved_) SaveLocked();
}

void RecordQueue::SaveAfterSending() {
  const std::lock_guard<std::mutex> lock(queueLock_);
  if (fileHasSent_) SaveLocked();
}

void RecordQueue::PutBackLocked(const Batch& batch) {
  const size_t free = kCapacity - std::min(kCapacity, queue_.size());
  const size_t keep = std::min(free, batch.size());
  queue_.insert(queue_.begin(), batch.end() - static_cast<std::ptrdiff_t>(keep), batch.end());
}

bool RecordQueue::Flush() {
  SaveBeforeSending();
  bool sent = true;
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(queueLock_);
      if (queue_.empty()) break;
    }
    if (!SendPart()) {
      sent = false;
      break;
    }
  }
  SaveAfterSending();
  return sent;
}

bool RecordQueue::FlushPart() {
  SaveBeforeSending();
  const bool sent = SendPart();
  SaveAfterSending();
  return sent;
}

bool RecordQueue::SendPart() {
  const std::lock_guard<std::mutex> flushing(flushLock_);
  Batch batch;
  {
    const std::lock_guard<std::mutex> lock(queueLock_);
    const size_t n = std::min(kBatchSize, queue_.size());
    batch.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  if (batch.empty()) return true;
  Batch unsent;
  bool anySent = false;
  const bool sent = Deliver(batch, unsent, anySent);
  const std::lock_guard<std::mutex> lock(queueLock_);
  if (anySent) fileHasSent_ = true;
  PutBackLocked(unsent);
  return sent;
}

bool RecordQueue::Deliver(const Batch& batch, Batch& unsent, bool& anySent) {
  switch (Send(batch)) {
    case Outcome::kSent:
      anySent = true;
      return true;
    case Outcome::kFailed:
      Append(unsent, batch);
      return false;
    case Outcome::kRefused:
      break;
  }
  return Narrow(batch, unsent, anySent);
}

// Halves are sent on their own until each refusal is down to one record.
// Such a record is dropped only once the collector took some other part of
// the same batch (anySent): an endpoint that refuses every batch must not
// cost a single record, so without that proof the search follows the first
// half alone and gives up at its end.
bool RecordQueue::Narrow(const Batch& refused, Batch& unsent, bool& anySent) {
  if (refused.size() == 1) {
    if (!anySent) {
      Append(unsent, refused);
      return false;
    }
    WriteDiagnostic("ZtCollect SDK dropped a record the collector refused: " + Excerpt(refused.front()));
    return true;
  }
  const auto middle = refused.begin() + static_cast<std::ptrdiff_t>(refused.size() / 2);
  const Batch first(refused.begin(), middle);
  const Batch second(middle, refused.end());
  const Outcome a = Send(first);
  if (a == Outcome::kFailed) {
    Append(unsent, refused);
    return false;
  }
  const Outcome b = Send(second);
  if (b == Outcome::kFailed) {
    if (a == Outcome::kRefused) Append(unsent, first);
    Append(unsent, second);
    return false;
  }
  if (a == Outcome::kSent || b == Outcome::kSent) anySent = true;
  bool done = true;
  if (a == Outcome::kRefused) done = Narrow(first, unsent, anySent);
  if (b == Outcome::kRefused) {
    if (done) {
      done = Narrow(second, unsent, anySent);
    } else {
      Append(unsent, second);
    }
  }
  return done;
}

RecordQueue::Outcome RecordQueue::Send(const Batch& batch) {
  try {
    std::string body;
    if (!BuildRequestBody(BuildBatch(batch), body)) return Outcome::kFailed;
    const HttpResponse response = sender_->Post(sender_->url(), "", body, {});
    if (response.status == 200) return Outcome::kSent;
    WriteDiagnostic("ZtCollect SDK send failed: " + response.body);
    return RefusesTheRecords(response.status) ? Outcome::kRefused : Outcome::kFailed;
  } catch (const std::exception& e) {
    // Kept like any other failed batch: a handle that could not be made now
    // says nothing about the records.
    WriteDiagnostic(std::string("Exception when flush failed: (") + e.what() + ") ");
  } catch (...) {
    WriteDiagnostic("Exception when flush failed: (unknown) ");
  }
  return Outcome::kFailed;
}

bool RecordQueue::Stage() {
  const std::lock_guard<std::mutex> lock(queueLock_);
  if (stagingPath_.empty()) return false;
  LoadStagedRecordsLocked();
  return SaveLocked();
}

}  // namespace collect
