// The bounded queue, its staging file and the batched flush, against the
// local collector (or a loopback port nobody listens on).
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "analytics/collector_client.h"
#include "analytics/sdk/record_queue.h"

using collect::RecordQueue;
using collect::RecordSender;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace testing_analytics;

namespace {

// Builds a one-member JSON record, for example Rec("n", 3) gives {"n":3}.
std::string Rec(const std::string& tag, int n) { return "{\"" + tag + "\":" + std::to_string(n) + "}"; }

// The staging file holds one record per line, each ended by "\n", oldest first.
std::string StagedLines(const std::string& tag, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += Rec(tag, i) + "\n";
  return text;
}

// Every test needs the local collector started by the runner script and clears it first. All
// queues in a test share one staging file inside a scratch folder.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.available()) << "run through run_with_collector.py";
    collector_.Clear();
  }
  std::unique_ptr<RecordQueue> Make(const std::string& url) {
    return std::make_unique<RecordQueue>(staging_, std::make_unique<RecordSender>(url));
  }
  std::unique_ptr<RecordQueue> ToCollector() { return Make(collector_.url()); }
  // The address comes from the environment and points at a loopback port with no listener, so
  // every send fails with a connection error.
  std::unique_ptr<RecordQueue> ToNobody() { return Make(Env("LUMAVOX_DEAD_COLLECTOR_URL")); }

  CollectorClient collector_;
  // dir_ must be declared before staging_, because members are initialised in declaration order
  // and staging_ reads dir_.path().
  ScratchDir dir_{"queue"};
  const std::string staging_ = dir_.path() + "staging.txt";
};

// The capacity is 1024: adding records 0 through 1024 evicts record 0, leaving 1 through 1024.
TEST_F(Queue, The1025thRecordEvictsTheFirst) {
  auto q = ToNobody();
  for (int i = 0; i <= 1024; ++i) q->Add(Rec("n", i));
  const auto records = q->Records();
  ASSERT_EQ(records.size(), 1024u);
  EXPECT_EQ(records.front(), Rec("n", 1));
  EXPECT_EQ(records.back(), Rec("n", 1024));
}

TEST_F(Queue, FlushSendsBatchesOf30InOrderAndEmptiesTheQueue) {
  auto q = ToCollector();
  std::vector<std::string> sent;
  for (int i = 0; i < 65; ++i) {
    // Each record carries characters that need form encoding (+, /, =, blank), an escaped quote
    // and control character, and raw UTF-8 bytes, so the collector must receive them byte for
    // byte.
    sent.push_back("{\"i\":" + std::to_string(i) + ",\"s\":\"+/= \\\"\\u0001\xe6\xb1\x89\"}");
    q->Add(sent.back());
  }
  // Flush answers true only when every batch was accepted. 65 records go out as 30, 30 and 5.
  EXPECT_TRUE(q->Flush());
  EXPECT_EQ(q->Size(), 0u);
  EXPECT_EQ(collector_.Records(), sent);
  EXPECT_EQ(ReadFile(staging_), "");  // taken by the collector, so gone from the file
  const auto requests = collector_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const size_t sizes[] = {30, 30, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].status, 200);
    EXPECT_EQ(requests[i].records, sizes[i]);
    // Every batch is posted to the URL's path with its query kept, as form-encoded data under the
    // SDK's fixed user agent.
    EXPECT_EQ(requests[i].path, "/sa?project=pc");
    EXPECT_EQ(requests[i].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[i].userAgent, "ZtCollect CPP SDK 0.9");
  }
}

// Two kinds of failure: the collector refusing, and nobody listening. Each makes Flush answer
// false, print a diagnostic with the given prefix, and leave the queue exactly as it was.
TEST_F(Queue, FailedSendsKeepTheRecordsInOrder) {
  const struct {
    const char* mode;  // collector mode, or "absent"
    const char* diagnostic;
  } cases[] = {
      {"fail", "ZtCollect SDK send failed: collector refused the batch\n"},
      {"absent", "ZtCollect SDK send failed: Failed to connect to 127.0.0.1 port"},
  };
  for (const auto& c : cases) {
    const bool absent = std::string(c.mode) == "absent";
    // The previous case's queue staged its records when it was destroyed, so the file is emptied
    // to keep them out of this case.
    WriteFile(staging_, "");  // the previous case staged its records
    if (!absent) collector_.SetMode(c.mode);
    auto q = absent ? ToNobody() : ToCollector();
    for (int i = 0; i < 40; ++i) q->Add(Rec("k", i));
    const auto before = q->Records();
    CaptureStderr();
    EXPECT_FALSE(q->Flush()) << c.mode;
    const std::string err = GetCapturedStderr();
    // rfind with position 0 returns 0 only when err starts with the diagnostic.
    EXPECT_EQ(err.rfind(c.diagnostic, 0), 0u) << err;
    EXPECT_EQ(q->Records(), before) << c.mode;
    collector_.SetMode("ok");
  }
  EXPECT_TRUE(collector_.Records().empty());
}

// Failing only the next request stops the flush after its first batch, so exactly one request is
// made. The queue still holds all 65 records in order, and the next flush delivers them all.
TEST_F(Queue, FlushStopsAtTheFirstFailedPartAndTheNextFlushSendsEverything) {
  auto q = ToCollector();
  std::vector<std::string> all;
  for (int i = 0; i < 65; ++i) q->Add(all.emplace_back(Rec("r", i)));
  collector_.SetMode("fail", 1);
  CaptureStderr();
  EXPECT_FALSE(q->Flush());
  GetCapturedStderr();
  EXPECT_EQ(q->Records(), all);
  EXPECT_EQ(collector_.Requests().size(), 1u);
  EXPECT_TRUE(q->Flush());
  EXPECT_EQ(collector_.Records(), all);
}

// A record no JSON reader takes (a trailing comma), which the collector
// refuses with 400 together with the whole batch it travels in.
std::string Unreadable(int n) { return "{\"u\":" + std::to_string(n) + ",}"; }

// Counts non-overlapping matches, resuming the search just past each match.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A batch holding an unreadable record is refused with 400. The queue splits it in halves to
// isolate the bad records, drops each with one diagnostic, and delivers the rest. Delivery order
// is not checked, so both sides are sorted. At most 11 refused requests are allowed per bad
// record.
TEST_F(Queue, RecordsTheCollectorCannotReadAreDroppedAndTheRestDelivered) {
  const struct {
    const char* name;
    int count;
    std::vector<int> unreadable;  // positions in the queue
  } cases[] = {
      {"one in the first batch", 45, {7}},
      {"two in one batch", 30, {3, 20}},
      {"the last of a full batch", 31, {29}},
      {"one in the second batch", 40, {35}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    collector_.Clear();
    WriteFile(staging_, "");
    auto q = ToCollector();
    std::vector<std::string> readable;
    for (int i = 0; i < c.count; ++i) {
      const bool bad = std::find(c.unreadable.begin(), c.unreadable.end(), i) != c.unreadable.end();
      // emplace_back returns the stored string, so each readable record is remembered and queued
      // in one step.
      q->Add(bad ? Unreadable(i) : readable.emplace_back(Rec("r", i)));
    }
    CaptureStderr();
    EXPECT_TRUE(q->Flush());
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(q->Size(), 0u);
    EXPECT_EQ(ReadFile(staging_), "");
    std::vector<std::string> delivered = collector_.Records();
    std::sort(delivered.begin(), delivered.end());
    std::sort(readable.begin(), readable.end());
    EXPECT_EQ(delivered, readable);
    for (int i : c.unreadable)
      EXPECT_EQ(Occurrences(err, "ZtCollect SDK dropped a record the collector refused: " + Unreadable(i) + "\n"), 1u)
          << err;
    // Narrowed down by halves, not a request per record.
    size_t refusals = 0;
    for (const auto& r : collector_.Requests()) refusals += r.status == 400;
    EXPECT_LE(refusals, 11 * c.unreadable.size());
  }
}

// Every request in these cases is refused. Since no half is ever accepted, no record can be
// blamed, so nothing is dropped and Flush answers false with the queue unchanged.
TEST_F(Queue, RefusalsWithNoPartTakenCostNoRecord) {
  // An endpoint that refuses every batch looks the same as one batch of
  // records it cannot read: nothing proves the records at fault.
  for (int count : {1, 10, 40}) {
    SCOPED_TRACE(count);
    collector_.Clear();
    WriteFile(staging_, "");
    auto q = ToCollector();
    for (int i = 0; i < count; ++i) q->Add(Unreadable(i));
    const auto before = q->Records();
    CaptureStderr();
    EXPECT_FALSE(q->Flush());
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, "dropped"), 0u) << err;
    EXPECT_EQ(q->Records(), before);
    // One search down the first halves of the first batch, then the flush stops.
    EXPECT_LE(collector_.Requests().size(), 9u);
  }
}

// In slow mode the collector answers after the client's timeout. FlushPart takes 30 of 1024
// records, leaving 994. Twenty late adds make 1014, so only 10 slots are free when the failed
// batch returns. Its newest 10, f20 through f29, go back at the front, and f0 through f19 are
// lost.
TEST_F(Queue, AnAnswerBeyondTheTimeoutFailsThePartAndPutsBackWhatFits) {
  // The queue is full; while the first batch waits for the slow collector,
  // 20 records arrive, so only 10 of the 30 fit back.
  auto q = ToCollector();
  std::vector<std::string> first;
  for (int i = 0; i < 1024; ++i) q->Add(first.emplace_back(Rec("f", i)));
  collector_.SetMode("slow", 1);
  bool sent = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread flushing([&] {
    CaptureStderr();
    sent = q->FlushPart();
    GetCapturedStderr();
  });
  while (collector_.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i < 20; ++i) q->Add(Rec("late", i));
  flushing.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(sent);
  EXPECT_LT(seconds, 4.9);  // the client gave up before the collector answered
  std::vector<std::string> expected(first.begin() + 20, first.end());
  for (int i = 0; i < 20; ++i) expected.push_back(Rec("late", i));
  EXPECT_EQ(q->Records(), expected);
}

// Staged lines fill only the queue's free slots, newest first, ahead of the queued records. With
// 1000 queued and 100 staged there are 24 free slots, so s76 through s99 come in. A full queue
// takes none. With 10 queued, all 5 staged lines fit.
TEST_F(Queue, StagedRecordsFillOnlyTheFreeSlotsAndStayOnDiskUntilSent) {
  const struct {
    int queued;
    int staged;
    int loaded;  // the newest staged lines that come in, at the front
  } cases[] = {{1000, 100, 24}, {1024, 100, 0}, {10, 5, 5}};
  for (const auto& c : cases) {
    WriteFile(staging_, StagedLines("s", c.staged));
    auto q = ToNobody();
    for (int i = 0; i < c.queued; ++i) q->Add(Rec("q", i));
    CaptureStderr();
    EXPECT_FALSE(q->Flush());
    GetCapturedStderr();
    std::vector<std::string> expected;
    for (int i = c.staged - c.loaded; i < c.staged; ++i) expected.push_back(Rec("s", i));
    for (int i = 0; i < c.queued; ++i) expected.push_back(Rec("q", i));
    EXPECT_EQ(q->Records(), expected) << c.queued << "+" << c.staged;
    // Nothing was taken, so the file holds the whole queue, saved before the
    // send was tried.
    std::string text;
    for (const std::string& r : expected) text += r + "\n";
    EXPECT_EQ(ReadFile(staging_), text) << c.queued << "+" << c.staged;
    // The queue is destroyed here so that it stages its records before the next case's WriteFile
    // replaces the file.
    q.reset();
  }
}

// The destructor appends the queue after the lines already in the file rather than overwriting
// them.
TEST_F(Queue, DestroyingTheQueueStagesItAfterWhatWasAlreadyStaged) {
  WriteFile(staging_, StagedLines("old", 2));
  {
    auto q = ToNobody();
    q->Add(Rec("new", 0));
  }
  EXPECT_EQ(ReadFile(staging_), Rec("old", 0) + "\n" + Rec("old", 1) + "\n" + Rec("new", 0) + "\n");
  // The next queue sends them all, oldest first, and the file is left empty.
  auto next = ToCollector();
  EXPECT_TRUE(next->Flush());
  EXPECT_EQ(collector_.Records(), (std::vector<std::string>{Rec("old", 0), Rec("old", 1), Rec("new", 0)}));
  EXPECT_EQ(ReadFile(staging_), "");
}

TEST_F(Queue, DamagedStagingLinesAreSkippedWithADiagnostic) {
  // The value alone is kMaxStagedLineBytes long, so with its braces and quotes the line exceeds
  // the limit.
  const std::string tooLong = "{\"x\":\"" + std::string(RecordQueue::kMaxStagedLineBytes, 'x') + "\"}";
  // The file holds a good line, a blank line, non-JSON text, malformed JSON, a CRLF line, an
  // oversized line, a nested record and a cut-off last line with no newline.
  WriteFile(staging_, std::string("{\"a\":1}\n") + "\n" + "not a record\n" + "{broken}\n" + "{\"b\":2}\r\n" + tooLong +
                          "\n" + "{\"c\":[1,{\"d\":null}]}\n" + "{\"cut\":\"");
  auto q = ToCollector();
  CaptureStderr();
  EXPECT_TRUE(q->Flush());
  const auto err = Lines(GetCapturedStderr());
  // The CR is trimmed, the nested record is kept whole, and the blank line is skipped without a
  // diagnostic.
  EXPECT_EQ(collector_.Records(), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":[1,{\"d\":null}]}"}));
  // Four diagnostics come out. The third, for the oversized line, is counted but its text is not
  // checked.
  ASSERT_EQ(err.size(), 4u);
  EXPECT_EQ(err[0], "Skipped a staged line that is not a JSON record: not a record");
  EXPECT_EQ(err[1], "Skipped a staged line that is not a JSON record: {broken}");
  EXPECT_EQ(err[3], "Skipped a staged line that is not a JSON record: {\"cut\":\"");
}

// The staging path's folder does not exist. The failed flush keeps the record in memory, and Stage
// reports how many records it could not write.
TEST_F(Queue, AMissingOrUnwritableStagingFileLosesNothingQueued) {
  {
    RecordQueue q(dir_.path() + "no-such-folder\\staging.txt",
                  std::make_unique<RecordSender>(Env("LUMAVOX_DEAD_COLLECTOR_URL")));
    q.Add(Rec("k", 1));
    CaptureStderr();
    EXPECT_FALSE(q.Flush());
    EXPECT_EQ(q.Size(), 1u);
    GetCapturedStderr();
    CaptureStderr();
    q.Stage();
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Failed to stage 1 records to '"), std::string::npos) << err;
  }
}

// A folder planted where the replacement file would be created makes staging fail. The old file
// keeps its two lines, and the count of 3 is those two loaded lines plus the new record.
TEST_F(Queue, WhenTheNewFileCannotBeMadeTheOldOneStaysAsItWas) {
  // Something planted under the name of the new file: nothing is written
  // through it, and the staged records stay on disk.
  WriteFile(staging_, StagedLines("old", 2));
  const std::string planted = staging_ + ".new";
  ASSERT_TRUE(::CreateDirectoryA(planted.c_str(), nullptr));
  {
    auto q = ToNobody();
    q->Add(Rec("new", 0));
    CaptureStderr();
    EXPECT_FALSE(q->Flush());
    q.reset();
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Failed to stage 3 records to '"), std::string::npos) << err;
  }
  EXPECT_EQ(ReadFile(staging_), StagedLines("old", 2));
  ::RemoveDirectoryA(planted.c_str());
}

// The collector refuses with a 1 MiB body. The diagnostic keeps only kMaxKeptBodyBytes of it, and
// the record stays queued.
TEST_F(Queue, AnOversizedRefusalIsCutInTheDiagnostic) {
  collector_.SetMode("fail", 1, 1 << 20);
  auto q = ToCollector();
  q->Add(Rec("k", 1));
  CaptureStderr();
  EXPECT_FALSE(q->Flush());
  EXPECT_EQ(GetCapturedStderr(),
            "ZtCollect SDK send failed: " + std::string(RecordSender::kMaxKeptBodyBytes, 'x') + "\n");
  EXPECT_EQ(q->Size(), 1u);
}

// A sender whose handle cannot be made, as when curl_easy_init fails.
class NoHandleSender : public RecordSender {
 public:
  // The address is never contacted, because Post always throws.
  NoHandleSender() : RecordSender("http://127.0.0.1:9/sa") {}
  collect::HttpResponse Post(const std::string&, const std::string&, const std::string&,
                             const std::map<std::string, std::string>&) override {
    throw std::runtime_error("Couldn't initialize curl handle");
  }
};

// An exception thrown inside a part is caught by the flush. It is printed, Flush answers false,
// and the batch is kept in order.
TEST_F(Queue, AnExceptionInsideAPartFailsItAndKeepsTheBatch) {
  RecordQueue q(staging_, std::make_unique<NoHandleSender>());
  for (int i = 0; i < 3; ++i) q.Add(Rec("e", i));
  CaptureStderr();
  EXPECT_FALSE(q.Flush());
  EXPECT_EQ(GetCapturedStderr(), "Exception when flush failed: (Couldn't initialize curl handle) \n");
  EXPECT_EQ(q.Records(), (std::vector<std::string>{Rec("e", 0), Rec("e", 1), Rec("e", 2)}));
}

}  // namespace
