#pragma once
// The bounded queue of serialised records, its staging file between runs,
// and the batched flush to the collection endpoint. A record leaves the
// staging file only after the collector took it: a run that ends at any
// moment loses nothing, at worst some records are sent twice.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/sdk/record_sender.h"
#include "analytics/sdk/staged_records.h"

namespace collect {

class RecordQueue {
 public:
  static constexpr size_t kCapacity = 1024;
  static constexpr size_t kBatchSize = 30;
  static constexpr size_t kMaxStagedLineBytes = collect::kMaxStagedLineBytes;

  RecordQueue(std::string stagingPath, std::unique_ptr<RecordSender> sender);
  // Stages what is still queued, so the next run sends it.
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Appends at the back; beyond the capacity the oldest record goes.
  void Add(std::string record);
  // Saves the queue, then sends batches until the queue is empty (true) or
  // one fails (false), and saves what is left.
  bool Flush();
  // The same for one batch of up to 30 records; a failed batch is put back
  // at the front as far as the capacity allows. A batch the collector
  // refuses as unreadable (400, 413, 422) is sent again in halves, down to
  // the records it will not take, which are dropped with a diagnostic: they
  // would fail every later flush and hold up everything queued behind them.
  bool FlushPart();
  // Merges the staging file's records in, then replaces the file with the
  // whole queue. False (with a line on standard error) when it could not.
  bool Stage();

  size_t Size() const;
  std::vector<std::string> Records() const;
  const std::string& stagingPath() const { return stagingPath_; }

 private:
  void LoadStagedRecordsLocked();
  bool SaveLocked();
  void SaveBeforeSending();
  void SaveAfterSending();
  enum class Outcome { kSent, kRefused, kFailed };
  using Batch = std::vector<std::string>;

  bool SendPart();
  void PutBackLocked(const Batch& batch);
  bool Deliver(const Batch& batch, Batch& unsent, bool& anySent);
  bool Narrow(const Batch& refused, Batch& unsent, bool& anySent);
  Outcome Send(const Batch& batch);

  const std::string stagingPath_;
  std::unique_ptr<RecordSender> sender_;
  std::deque<std::string> queue_;
  bool stagedNotLoaded_ = true;
  bool unsaved_ = false;          // the queue holds records the staging file lacks
  bool fileHasSent_ = false;      // the staging file holds records the collector took
  mutable std::mutex queueLock_;  // taken after flushLock_, never across a transfer
  std::mutex flushLock_;
};

}  // namespace collect
