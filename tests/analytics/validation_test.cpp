// What the SDK accepts: strings, keys, event names, ids, "$time" and
// "$project", and the records it builds from them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "analytics/collector_client.h"
#include "analytics/sdk/json_check.h"
#include "analytics/sdk/properties_node.h"
#include "analytics/sdk/sdk.h"

using collect::DateTime;
using collect::PropertiesNode;
using collect::Sdk;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing_analytics::CollectorClient;
using testing_analytics::Normalized;
using testing_analytics::PropertyJson;
using testing_analytics::ScratchDir;

namespace {

// The fixed "lib" object every built record carries. The expected texts below splice it in after
// "event", or after "distinct_id" for profile records, so a change to the library fields shows up
// in each record comparison.
constexpr char kLib[] = R"("lib":{"$lib":"cpp","$lib_method":"code","$lib_version":"0.9"})";

// Each case is a NUL-terminated C string passed straight to IsValidUtf8, so no case can hold a
// zero byte. Tab, newline and carriage return pass, while every other control byte and DEL fails.
TEST(Utf8, ValidatorTable) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain text ~", true},
      {"\t\n\r", true},
      {"\x7f", false},  // DEL
      {"\x01", false},  // other control bytes
      {"\x1f", false},
      {"\x80", false},  // lone continuation bytes
      {"a\xbf", false},
      {"\xc0\x80", false},  // overlong forms
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xc2\x80", true},  // shortest forms at the range edges
      {"\xdf\xbf", true},
      {"\xe0\xa0\x80", true},
      {"\xed\x9f\xbf", true},   // U+D7FF
      {"\xed\xa0\x80", false},  // surrogates
      {"\xed\xbf\xbf", false},
      {"\xee\x80\x80", true},
      {"\xef\xbf\xbf", true},
      {"\xf0\x90\x80\x80", true},
      {"\xf3\xbf\xbf\xbf", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xc2", false},  // sequences cut by the end of the value
      {"\xe4\xb8", false},
      {"\xf0\x90\x80", false},
      {"\xe4\xb8\x41", false},  // a non-continuation byte inside a sequence
      {"\xe4\xb8\xad\xe6\x96\x87 ok", true},
  };
  // PrintToString shows the failing bytes with escapes, because the raw invalid bytes would garble
  // the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(collect::IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(JsonCheck, StrictObjectsOnly) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"a":"\u0001\t","b":[1,-2.5e3,true,null,{}]})", true},
      {"{\"a\":\"\xe4\xb8\xad\xf0\x9f\x98\x80\x7f\"}", true},
      {"{\"a\":\"\x01\"}", false},  // raw control bytes
      {"{\"a\":\"\t\"}", false},
      {std::string("{\"a\":\"\0\"}", 8), false},
      {"{\"\x1f\":1}", false},
      {"{\"a\":\"\xc0\xaf\"}", false},      // overlong
      {"{\"a\":\"\xed\xa0\x80\"}", false},  // surrogate
      {"{\"a\":\"\xe4\xb8\"}", false},      // cut sequence
      {"{\"a\":\"\xff\"}", false},
      {"{\"a\":1}\xc2\xa0", false},
      {R"({"a":"\x"})", false},
      {R"({"a":1,})", false},
      {R"({"a":01})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(collect::IsJsonObject(c.text), c.valid) << testing::PrintToString(c.text);
}

// The limit is counted in bytes. Exactly 8192 'x' is stored, and 8193 is refused with a stderr
// line naming the key and repeating the whole value. Invalid UTF-8 gets its own message.
TEST(StringProperty, StoresUpTo8192BytesOfValidUtf8AndReportsTheRest) {
  const std::string longest(8192, 'x');
  const struct {
    std::string value;
    bool stored;
    std::string diagnostic;
  } cases[] = {
      {longest, true, ""},
      {longest + "x", false, "String property 'k' is too long, value: " + longest + "x\n"},
      {"bad\x7f", false, "String property 'k' is not valid UTF-8 string, value: bad\x7f\n"},
      {"\x80", false, "String property 'k' is not valid UTF-8 string, value: \x80\n"},
  };
  // A fresh node per case keeps a value stored by an earlier case from making Find succeed for a
  // later refused one.
  for (const auto& c : cases) {
    PropertiesNode properties;
    CaptureStderr();
    EXPECT_EQ(properties.SetString("k", c.value), c.stored);
    EXPECT_EQ(GetCapturedStderr(), c.diagnostic);
    EXPECT_EQ(properties.Find("k") != nullptr, c.stored) << c.value.size();
  }
}

// NaN and infinity are both refused with a stderr message and leave no entry. A finite value set
// afterwards under the same key is stored, and ToJson writes it as 2.5.
TEST(NumberProperty, NonFiniteNumbersAreNotStored) {
  PropertiesNode properties;
  CaptureStderr();
  EXPECT_FALSE(properties.SetNumber("n", std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(properties.SetNumber("n", std::numeric_limits<double>::infinity()));
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("Number property 'n' is not a finite number"), std::string::npos) << err;
  EXPECT_TRUE(properties.Empty());
  EXPECT_TRUE(properties.SetNumber("n", 2.5));
  EXPECT_EQ(properties.ToJson(), R"({"n":2.5})");
}

// The distinct id must be 1 to 255 bytes. An empty id and a 256-byte id are refused, each with its
// own message, and a 255-byte id is accepted. IsInitialized follows the result, so a failed Init
// leaves no instance behind.
TEST(SdkInstance, DistinctIdLimitsAndNoInstance) {
  ScratchDir dir("sdk-id");
  const struct {
    std::string id;
    bool ok;
    const char* diagnostic;
  } cases[] = {
      {"", false, "The Distinct ID is empty.\n"},
      {std::string(256, 'd'), false, "The Distinct ID is too long, max length is 255.\n"},
      {std::string(255, 'd'), true, ""},
  };
  for (const auto& c : cases) {
    CaptureStderr();
    EXPECT_EQ(Sdk::Init("http://127.0.0.1:9/sa", dir.path() + "s.txt", c.id, false), c.ok);
    EXPECT_EQ(GetCapturedStderr(), c.diagnostic);
    EXPECT_EQ(Sdk::IsInitialized(), c.ok);
    // Destroy after each case lets the next Init start with no instance, because a second Init on
    // a live instance changes nothing.
    Sdk::Destroy();
  }
  // Without an instance every operation does nothing and answers false.
  PropertiesNode p;
  p.SetString("k", "v");
  EXPECT_FALSE(Sdk::Track("e", p));
  EXPECT_FALSE(Sdk::TrackSignup("user"));
  EXPECT_FALSE(Sdk::ProfileSet(p));
  EXPECT_FALSE(Sdk::Flush());
  EXPECT_FALSE(Sdk::AddSuperProperties(p));
  // With no instance, QueuedRecords answers with an empty list rather than failing.
  EXPECT_TRUE(Sdk::QueuedRecords().empty());
}

// Gives each test a new instance with id "dev-1" and a staging file in its own scratch folder.
// TearDown destroys it, so the static Sdk state does not carry from one test into the next.
class SdkRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Sdk::Init("http://127.0.0.1:9/sa", dir_.path() + "staging.txt", "dev-1", false));
  }
  void TearDown() override { Sdk::Destroy(); }
  std::vector<std::string> Records() { return Sdk::QueuedRecords(); }
  // Returns "" when the queue is empty, so a Track that queued nothing shows up as a mismatch in
  // the comparison instead of an out-of-range access.
  std::string Last() {
    const auto r = Records();
    return r.empty() ? "" : r.back();
  }
  ScratchDir dir_{"sdk-records"};
};

// A second Init on a live instance returns true but keeps the first id and login state. Otherwise
// "dev-2" and the true flag would show here.
TEST_F(SdkRecords, ASecondInitChangesNothing) {
  EXPECT_TRUE(Sdk::Init("http://127.0.0.1:9/other", dir_.path() + "other.txt", "dev-2", true));
  EXPECT_EQ(Sdk::DistinctId(), "dev-1");
  EXPECT_FALSE(Sdk::IsLoginId());
}

// A "$time" given as DateTime{seconds, milliseconds} becomes the top-level "time" in milliseconds:
// 1700000000 * 1000 + 123 = 1700000000123. It leaves "properties", which gain "$lib" and
// "$lib_version". Normalized masks the track id as N.
TEST_F(SdkRecords, TrackRecordWithTimeFromProperty) {
  PropertiesNode p;
  p.SetDateTime("$time", DateTime{1700000000, 123});
  p.SetString("k", "v");
  ASSERT_TRUE(Sdk::Track("evt", p));
  EXPECT_EQ(Normalized(Last()), std::string(R"({"_track_id":N,"distinct_id":"dev-1","event":"evt",)") + kLib +
                                    R"(,"properties":{"$lib":"cpp","$lib_version":"0.9","k":"v"},)"
                                    R"("time":1700000000123,"type":"track"})");
}

// The number after the first ':' is read as the track id, which relies on "_track_id" being the
// record's first key. The id must be above 0 and below 10^9. Its last four digits must match those
// of the record time, so a time ending in 4567 gives an id ending in 4567.
TEST_F(SdkRecords, TrackIdIsNineDigitsEndingInTheClock) {
  ASSERT_TRUE(Sdk::Track("evt", PropertiesNode()));
  const std::string r = Last();
  const long long id = std::atoll(r.c_str() + r.find(':') + 1);
  const long long time = std::atoll(r.c_str() + r.find("\"time\":") + 7);
  EXPECT_GT(id, 0);
  EXPECT_LT(id, 1000000000LL);
  EXPECT_EQ(id % 10000, time % 10000);
}

// "$project" moves out of "properties" to a top-level "project" placed after "lib". An empty value
// disappears from both places. DateTime{1, 0} gives a time of 1 * 1000 + 0 = 1000.
TEST_F(SdkRecords, ProjectPropertyMovesToTheTopOrVanishesWhenEmpty) {
  const struct {
    const char* project;
    const char* top;
  } cases[] = {{"abc", R"("project":"abc",)"}, {"", ""}};
  for (const auto& c : cases) {
    PropertiesNode p;
    p.SetString("$project", c.project);
    p.SetDateTime("$time", DateTime{1, 0});
    ASSERT_TRUE(Sdk::Track("e", p));
    EXPECT_EQ(Normalized(Last()),
              std::string(R"({"_track_id":N,"distinct_id":"dev-1","event":"e",)") + kLib + "," + c.top +
                  R"("properties":{"$lib":"cpp","$lib_version":"0.9"},"time":1000,"type":"track"})");
  }
}

// Keys and event names follow the same rules and produce the same endings, prefixed by "The
// Property Key" or "The Event Name". Per the cases, a name is 1 to 100 characters, may start with
// a letter, '$' or '_' but not a digit, and may not hold '-', spaces or non-ASCII letters.
TEST_F(SdkRecords, KeyAndEventNameRules) {
  const struct {
    std::string name;
    const char* ending;  // empty: accepted
  } cases[] = {
      {"a", ""},
      {"$a", ""},
      {"_a", ""},
      {"Az09$_", ""},
      {std::string(100, 'k'), ""},
      {"", " is empty or too long, max length is 100"},
      {std::string(101, 'k'), " is empty or too long, max length is 100"},
      {"1a", " need to be a valid variable name."},
      {"a-b", " need to be a valid variable name."},
      {"a b", " need to be a valid variable name."},
      {"\xc3\xa9", " need to be a valid variable name."},
  };
  for (const auto& c : cases) {
    const bool ok = c.ending[0] == '\0';
    PropertiesNode p;
    p.SetInteger(c.name, 1);
    CaptureStderr();
    // A single bad key fails the whole Track, so the record is never queued.
    EXPECT_EQ(Sdk::Track("e", p), ok) << c.name;
    EXPECT_EQ(GetCapturedStderr(), ok ? "" : "The Property Key" + std::string(c.ending) + "\n");
    CaptureStderr();
    EXPECT_EQ(Sdk::Track(c.name, PropertiesNode()), ok) << c.name;
    EXPECT_EQ(GetCapturedStderr(), ok ? "" : "The Event Name" + std::string(c.ending) + "\n");
  }
  // Five names are accepted, and each queues one record from the key call and one from the event
  // call: 5 * 2 = 10. Refused calls queue nothing.
  EXPECT_EQ(Records().size(), 10u);  // two per accepted name
}

TEST_F(SdkRecords, TimeAndProjectOfTheWrongKindFailTheWholeCall) {
  const struct {
    const char* key;
    const char* diagnostic;
  } cases[] = {{"$time", "The property '$time' should be DateTime type.\n"},
               {"$project", "The property '$project' should be String type.\n"}};
  for (const auto& c : cases) {
    PropertiesNode p;
    p.SetInteger(c.key, 5);
    // For "$time" the key is also set to a date-like string, so the case shows that text, and not
    // only a number, fails where a DateTime is required.
    if (std::string(c.key) == "$time") p.SetString(c.key, "2024-01-01");
    CaptureStderr();
    EXPECT_FALSE(Sdk::Track("e", p));
    EXPECT_EQ(GetCapturedStderr(), c.diagnostic);
  }
  // A wrong kind for either reserved key fails the call before anything is queued.
  EXPECT_TRUE(Records().empty());
}

// Profile records have no "event" and no added "$lib" properties, yet "$time" still sets "time": 2
// * 1000 + 5 = 2005. ProfileAppend takes no properties node, so its time comes from the clock, and
// Normalized(..., true) masks it as N.
TEST_F(SdkRecords, ProfileRecordsCarryNoEventAndNoSuperProperties) {
  PropertiesNode p;
  p.SetString("zt_os", "10");
  p.SetDateTime("$time", DateTime{2, 5});
  ASSERT_TRUE(Sdk::ProfileSet(p));
  ASSERT_TRUE(Sdk::ProfileSetOnce(p));
  ASSERT_TRUE(Sdk::ProfileIncrement(p));
  ASSERT_TRUE(Sdk::ProfileAppend("tags", {"a", "b"}));
  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  const std::string head = std::string(R"({"_track_id":N,"distinct_id":"dev-1",)") + kLib;
  EXPECT_EQ(Normalized(records[0]), head + R"(,"properties":{"zt_os":"10"},"time":2005,"type":"profile_set"})");
  EXPECT_EQ(Normalized(records[1]), head + R"(,"properties":{"zt_os":"10"},"time":2005,"type":"profile_set_once"})");
  EXPECT_EQ(Normalized(records[2]), head + R"(,"properties":{"zt_os":"10"},"time":2005,"type":"profile_increment"})");
  EXPECT_EQ(Normalized(records[3], true),
            head + R"(,"properties":{"tags":["a","b"]},"time":N,"type":"profile_append"})");
}

// Super properties are merged into track records and may override "$lib", while "$lib_version" is
// still added. TrackSignup switches the id, records the old one as "original_id" and uses the
// event "$SignUp". Only records built after the signup gain "$is_login_id":true.
TEST_F(SdkRecords, SignupSwitchesTheIdAndLaterRecordsAreMarkedLoggedIn) {
  PropertiesNode super;
  super.SetString("zt_app_id", "app");
  super.SetString("$lib", "replaced");
  ASSERT_TRUE(Sdk::AddSuperProperties(super));
  ASSERT_TRUE(Sdk::TrackSignup("user-7"));
  EXPECT_EQ(Sdk::DistinctId(), "user-7");
  EXPECT_TRUE(Sdk::IsLoginId());
  PropertiesNode p;
  p.SetDateTime("$time", DateTime{3, 0});
  ASSERT_TRUE(Sdk::Track("after", p));
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Normalized(records[0], true),
            std::string(R"({"_track_id":N,"distinct_id":"user-7","event":"$SignUp",)") + kLib +
                R"(,"original_id":"dev-1","properties":{"$lib":"replaced","$lib_version":"0.9","zt_app_id":"app"},)"
                R"("time":N,"type":"track_signup"})");
  EXPECT_EQ(Normalized(records[1]),
            std::string(R"({"_track_id":N,"distinct_id":"user-7","event":"after",)") + kLib +
                R"(,"properties":{"$is_login_id":true,"$lib":"replaced","$lib_version":"0.9","zt_app_id":"app"},)"
                R"("time":3000,"type":"track"})");
}

// TrackActivity uses the event "ZtEventActivity" and always carries "$ios_install_source", set to
// an empty string when the caller gave none.
TEST_F(SdkRecords, ActivityAlwaysCarriesTheInstallSource) {
  PropertiesNode none, given;
  none.SetDateTime("$time", DateTime{4, 0});
  given.SetDateTime("$time", DateTime{4, 0});
  given.SetString("$ios_install_source", "android_id=1");
  ASSERT_TRUE(Sdk::TrackActivity(none));
  ASSERT_TRUE(Sdk::TrackActivity(given));
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  const std::string head = std::string(R"({"_track_id":N,"distinct_id":"dev-1","event":"ZtEventActivity",)") + kLib;
  EXPECT_EQ(
      Normalized(records[0]),
      head +
          R"(,"properties":{"$ios_install_source":"","$lib":"cpp","$lib_version":"0.9"},"time":4000,"type":"track"})");
  EXPECT_EQ(Normalized(records[1]), head + R"(,"properties":{"$ios_install_source":"android_id=1","$lib":"cpp",)"
                                           R"("$lib_version":"0.9"},"time":4000,"type":"track"})");
}

// Every string a caller can put into a record: each byte value and the
// broken UTF-8 forms, as property values, list items, profile lists and ids.
// The strict collector must take every batch.
TEST(SdkRecordsAnyInput, EveryRecordBuiltIsJsonTheCollectorTakes) {
  CollectorClient collector;
  ASSERT_TRUE(collector.available()) << "run through run_with_collector.py";
  collector.Clear();
  ScratchDir dir("sdk-any-input");
  std::vector<std::string> values;
  // Gives 256 three-byte values, one per byte value placed between 'a' and 'z'. Appending a char
  // keeps even the zero byte inside the std::string.
  for (int b = 0; b < 256; ++b) values.push_back(std::string("a") + static_cast<char>(b) + "z");
  for (const char* broken :
       {"\x80", "\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x80\x80\xaf",
        "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xfe", "\xc2", "\xe4\xb8", "\xf0\x9f\x98", "\xe4\x41\xad"}) {
    values.push_back(std::string("x") + broken + "y");
  }
  // Ids holding control bytes or invalid UTF-8 make Init fail. No instance is left behind, so the
  // Init that follows succeeds.
  for (const char* id : {"dev\x01", "dev\x7f", "dev\xc0\x80", "dev\xff"}) {
    EXPECT_FALSE(Sdk::Init(collector.url(), dir.path() + "staging.txt", id, false)) << id;
  }
  ASSERT_TRUE(Sdk::Init(collector.url(), dir.path() + "staging.txt", "dev-any", false));
  // The refusals print diagnostics. They are captured here and discarded after the loop so they
  // stay out of the test log.
  CaptureStderr();
  size_t built = 0;
  for (const std::string& v : values) {
    PropertiesNode p;
    p.SetString("s", v);
    p.SetList("l", {"ok", v});
    // Each bool adds 1 only when the call queued a record, so "built" counts exactly the records
    // expected in the queue and at the collector.
    built += Sdk::Track("e", p);
    built += Sdk::ProfileAppend("zt_label", {v});
    built += Sdk::TrackSignup(v);  // refused unless the id is valid text
  }
  GetCapturedStderr();
  const auto records = Sdk::QueuedRecords();
  ASSERT_EQ(records.size(), built);
  for (const std::string& r : records) EXPECT_TRUE(collect::IsJsonObject(r)) << testing::PrintToString(r);
  EXPECT_TRUE(Sdk::Flush());
  Sdk::Destroy();
  // Destroy runs before the collector is read, and every request the collector saw must have
  // answered 200.
  for (const auto& request : collector.Requests()) EXPECT_EQ(request.status, 200);
  const auto received = collector.Records();
  EXPECT_EQ(received.size(), built);
  // Values that pass arrive as written; a tab is escaped, a refused one leaves no trace.
  size_t tabs = 0, raw = 0;
  // Only the byte value 9 yields "a\tz" under "s". Profile and signup records carry no "s", so
  // exactly one record matches. The raw search covers one refused control byte and one refused
  // invalid byte.
  for (const std::string& r : received) {
    tabs += PropertyJson(r, "s") == R"("a\tz")";
    raw += r.find("a\x01z") != std::string::npos || r.find("x\x80y") != std::string::npos;
  }
  EXPECT_EQ(tabs, 1u);
  EXPECT_EQ(raw, 0u);
}

// Four writers track 200 records each while a flusher thread calls Flush in a loop. Flushing
// therefore overlaps queuing for the whole run.
TEST(SdkThreads, RecordsFromSeveralThreadsWhileFlushingAreNeitherLostNorMixed) {
  CollectorClient collector;
  ASSERT_TRUE(collector.available()) << "run through run_with_collector.py";
  collector.Clear();
  ScratchDir dir("sdk-threads");
  ASSERT_TRUE(Sdk::Init(collector.url(), dir.path() + "staging.txt", "dev-t", false));
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done) Sdk::Flush();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread index is captured by value, so each writer keeps its own t after the loop
    // variable moves on.
    writers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        PropertiesNode p;
        p.SetInteger("thread", t);
        p.SetInteger("n", i);
        Sdk::Track("e", p);
      }
    });
  }
  for (auto& w : writers) w.join();
  // "done" is set only after all writers are joined, so the flusher stops once nothing more can be
  // queued.
  done = true;
  flusher.join();
  // This last Flush sends the records queued after the flusher's final pass.
  EXPECT_TRUE(Sdk::Flush());
  Sdk::Destroy();

  std::set<std::string> seen;
  // next[t] holds the n expected next from thread t. A record arriving early, late or after a gap
  // fails the order check.
  std::vector<int> next(kThreads, 0);
  for (const std::string& r : collector.Records()) {
    const int t = std::atoi(PropertyJson(r, "thread").c_str());
    const int n = std::atoi(PropertyJson(r, "n").c_str());
    ASSERT_TRUE(t >= 0 && t < kThreads) << r;
    EXPECT_EQ(n, next[t]++) << "thread " << t << " out of order";  // each thread's records keep their order
    // The "thread/n" keys reveal duplicates. A final count of 4 * 200 = 800 shows no record was
    // lost.
    EXPECT_TRUE(seen.insert(PropertyJson(r, "thread") + "/" + PropertyJson(r, "n")).second) << r;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
