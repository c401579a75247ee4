// The tracker layer: vocabulary, context properties and the track
// operations, with the records checked as the local collector got them.
#include <gtest/gtest.h>

#include <functional>

#include "analytics/collector_client.h"
#include "analytics/sdk/sdk.h"
#include "analytics/tracker/tracker.h"
#include "analytics/tracker/zt_exception.h"

using namespace zelto::analytics;
using namespace testing_analytics;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Returns the message of a ZtException thrown by f. Any other exception passes through, and a call
// that throws nothing yields a text that no expected message equals.
std::string RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZtException& e) {
    return e.message();
  }
  return "(nothing raised)";
}

// Each case pairs the highest value that still has a text form with a value just outside the
// range, which throws. For the currency the outside value is -1, so the lower bound is checked
// too.
TEST(Vocabulary, TextFormsAndOutOfRangeMessages) {
  const struct {
    std::function<std::string()> last, beyond;
    const char* lastText;
    const char* message;
  } cases[] = {
      {[] { return toString(ZtEventKind(14)); }, [] { return toString(ZtEventKind(15)); }, "AppOpenNotification",
       "Unknown Event [15]!"},
      {[] { return toString(ZtResult(3)); }, [] { return toString(ZtResult(4)); }, "Unknown",
       "Unknown task result [4]!"},
      {[] { return toString(ZtClickType(4)); }, [] { return toString(ZtClickType(5)); }, "Others",
       "Unknown ClickType [5]!"},
      {[] { return toString(ZtUserType(11)); }, [] { return toString(ZtUserType(12)); }, "facebook",
       "Unknown user type [12]!"},
      {[] { return toString(ZtIoType(1)); }, [] { return toString(ZtIoType(2)); }, "Output", "the io type is invalid"},
      {[] { return toString(ZtCurrency(10)); }, [] { return toString(ZtCurrency(-1)); }, "GBP",
       "Unknown currency [-1]!"},
      {[] { return toString(ZtPaidPlatform(9)); }, [] { return toString(ZtPaidPlatform(10)); }, "ChinaUnionPay",
       "Unknown paid platform [10]!"},
      {[] { return toString(ZtIapType(3)); }, [] { return toString(ZtIapType(4)); }, "NonRenewable",
       "Unknown ztIapType [4]!"},
      {[] { return toString(ZtUpdateOp(4)); }, [] { return toString(ZtUpdateOp(5)); }, "UpgrateEnd",
       "Unknown ZtUpdateOp [5]!"},
      {[] { return toString(ZtUpdateResult(5)); }, [] { return toString(ZtUpdateResult(6)); }, "Updateable",
       "Unknown ZtUpdateResult [6]!"},
      {[] { return toString(ZtEdition(1)); }, [] { return toString(ZtEdition(2)); }, "overseas",
       "Unknown edition [2]!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.last(), c.lastText);
    // beyond returns a string, so it is wrapped in a void lambda to fit RaisedBy.
    EXPECT_EQ(RaisedBy([&] { c.beyond(); }), c.message);
  }
  EXPECT_EQ(toString(ZtEventKind::Task), "Task");
  EXPECT_EQ(toString(ZtEventKind::PaLaunchPal), "PaLaunchPal");
}

TEST(Vocabulary, ExceptionsNameTheirSource) {
  try {
    // A four-character value breaks the length rule, which throws instead of returning false.
    ZtContextProperties::isValidABValue("abcd");
    FAIL() << "nothing raised";
  } catch (const ZtException& e) {
    // what() is the bare message; the source is carried as class and function names, a positive
    // line, and -1 for both codes.
    EXPECT_STREQ(e.what(), "value's length is great than 3.");
    EXPECT_EQ(e.file(), "ZtContextProperties");
    EXPECT_EQ(e.function(), "isValidABValue");
    EXPECT_GT(e.line(), 0);
    EXPECT_EQ(e.code(), -1);
    EXPECT_EQ(e.subCode(), -1);
  }
}

// Empty text is the only listed case that returns false; every other breach throws. Length is
// checked before the characters, so ABCD reports length. The first failing position decides the
// message, as 1N and AB- show, and lower case fails the first-character rule.
TEST(ContextProperties, ABValueRule) {
  const struct {
    const char* value;
    const char* outcome;  // "true", "false" or the message raised
  } cases[] = {
      {"", "false"},
      {"IN", "true"},
      {"A1", "true"},
      {"A", "true"},
      {"Z9Z", "true"},
      {"ABCD", "value's length is great than 3."},
      {"1N", "First char is not in A to Z"},
      {"in", "First char is not in A to Z"},
      {"Ab", "second char is not in A to Z and 0 to 9"},
      {"A-", "second char is not in A to Z and 0 to 9"},
      {"AB-", "third char is not in A to Z and 0 to 9"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      outcome = ZtContextProperties::isValidABValue(c.value) ? "true" : "false";
    } catch (const ZtException& e) {
      outcome = e.message();
    }
    EXPECT_EQ(outcome, c.outcome) << c.value;
  }
}

TEST(ContextProperties, TheABMarkerGoesToTheListedKindsOnce) {
  ZtContextProperties context;
  // The marker goes to kinds 7 and 3 only; every other kind's list stays empty.
  context.setABProperty("IN", {7, 3});
  for (int kind = 0; kind < kEventKindCount; ++kind) {
    const auto& list = context.getEventProperties(kind);
    // There is exactly one entry for each listed kind and none elsewhere.
    ASSERT_EQ(list.size(), kind == 7 || kind == 3 ? 1u : 0u) << kind;
    if (!list.empty()) {
      EXPECT_EQ(list[0].name, "ztc_ab");
      EXPECT_EQ(std::get<std::string>(*list[0].value), "IN");
    }
  }
  // A second marker on the same context throws even with another value and other kinds.
  EXPECT_EQ(RaisedBy([&] { context.setABProperty("A1", {7}); }), "Property[ztc_ab] already exist!");
  // Kind 15, one past the last kind in the vocabulary test, is out of range for reading.
  EXPECT_EQ(RaisedBy([&] { context.getEventProperties(15); }), "ZtEvent[15] overflow!");
  ZtContextProperties other;
  // A fresh context is needed so the duplicate rule does not fire first; setting checks the range
  // as well.
  EXPECT_EQ(RaisedBy([&] { other.setABProperty("IN", {15}); }), "ZtEvent[15] overflow!");
}

// These values show up as $app_id, $app_version, zt_app_store and zt_dlapp_id in records and in
// the UninstallInfo section of the identity INI. An empty appStore makes initialisation fail.
ZtTrackerCreateInfo InstallerInfo() {
  ZtTrackerCreateInfo info;
  info.appName = "lumavoxapp.downloader";
  info.appVersion = "1.7.9";
  info.appStore = "analytics_tracker_tests.exe";
  info.dlAppId = "lumavoxapp";
  return info;
}

// As the tests below show, tasks carry the marker on kind 7, clicks on 3 and views on 4.
ZtContextProperties WithAB(std::vector<int> kinds) {
  ZtContextProperties c;
  c.setABProperty("IN", kinds);
  return c;
}

class Tracker : public ::testing::Test {
 protected:
  // Every test needs the local collector and starts with none of its records.
  void SetUp() override {
    ASSERT_TRUE(collector_.available()) << "run through run_with_collector.py";
    collector_.Clear();
  }
  // Releasing here keeps the process-wide tracker from leaking into the next test, even when a
  // test fails midway.
  void TearDown() override { releaseTracker(); }
  // createTracker sets up the shared tracker that currentTracker hands back; tests drop their
  // pointer before calling releaseTracker.
  std::shared_ptr<AnalyticsTrackerWrapper> Start(const ZtTrackerCreateInfo& info = InstallerInfo()) {
    createTracker(info);
    return currentTracker();
  }
  std::vector<std::string> Received() const { return collector_.Records(); }

  // collector_ is declared before sandbox_ so that its URL exists when sandbox_ is built, because
  // members are built in declaration order.
  CollectorClient collector_;
  AnalyticsSandbox sandbox_{"tracker", collector_.url()};
};

TEST_F(Tracker, ATaskRecordExactlyAsTheCollectorGetsIt) {
  auto tracker = Start();
  ZtEventTask task;
  task.name = "t1";
  task.aname = "a";
  task.reason = "why";
  task.elapsed = 2.5f;
  task.result = ZtResult::Unknown;  // not sent
  tracker->trackTask(task, WithAB({7}));
  // The one record waits until release.
  EXPECT_EQ(tracker->inner()->pendingRecords(), 1);
  // Read before release so it can be compared with the record.
  const std::string distinctId = sandbox_.Ini("Base", "DistinctId");
  tracker.reset();
  // Release sends what is pending; the collector gets nothing before this.
  releaseTracker();

  const auto records = Received();
  ASSERT_EQ(records.size(), 1u);
  const LocaleInfo locale = CurrentLocale("");
  const ScreenSize screen = PrimaryScreenSize();
  // The expected text has N where _track_id and time vary. Keys appear in byte order, the Unknown
  // result leaves zt_task_result out, and the elapsed 2.5f prints as 2.5.
  EXPECT_EQ(Normalized(records[0], true),
            R"({"_track_id":N,"distinct_id":")" + distinctId +
                R"(","event":"ZtEventTask","lib":{"$lib":"cpp","$lib_method":"code","$lib_version":"0.9"},)"
                R"("properties":{"$app_id":"lumavoxapp.downloader","$app_version":"1.7.9","$is_first_time":true,)"
                R"("$lib":"cpp","$lib_version":"0.9","$os":"Windows","$os_version":")" +
                CurrentOsVersionText() + R"(","$screen_height":)" + std::to_string(screen.height) +
                R"(,"$screen_width":)" + std::to_string(screen.width) +
                R"(,"zt_aname":"a","zt_app_id":"lumavoxapp.downloader","zt_app_platform":"Windows",)"
                R"("zt_app_store":"analytics_tracker_tests.exe","zt_dlapp_id":"lumavoxapp","zt_edition":"china",)"
                R"("zt_l10n_country":")" +
                locale.country + R"(","zt_l10n_language":")" + locale.language + R"(","zt_l10n_locale":")" +
                locale.locale +
                R"(","zt_reason":"why","zt_sdk":"WindowsCPP","zt_sdk_version":"3.3.8","zt_task_elapsed":2.5,)"
                R"("zt_task_name":"t1","zt_track_type":"Client","ztc_ab":"IN"},"time":N,"type":"track"})");
  // The device id lives in the identity INI, tied to this endpoint.
  EXPECT_EQ(sandbox_.Ini("Base", "URL"), collector_.url());
  // For this fresh identity the primary id equals the distinct id.
  EXPECT_EQ(sandbox_.Ini("Base", "PrimaryDistinctId"), distinctId);
  EXPECT_EQ(sandbox_.Ini("UninstallInfo", "AppStore"), "analytics_tracker_tests.exe");
  EXPECT_EQ(sandbox_.Ini("UninstallInfo", "AppName"), "lumavoxapp.downloader");
  EXPECT_EQ(sandbox_.Ini("UninstallInfo", "AppVersion"), "1.7.9");
  EXPECT_TRUE(FileExists(sandbox_.logPath()));
  EXPECT_EQ(ReadFile(sandbox_.logPath()), "");  // no event is ever logged
}

TEST_F(Tracker, ClickViewAndTaskProperties) {
  auto tracker = Start();
  ZtEventClick click;
  click.name = "btn";
  click.tabIndex = 2;
  tracker->trackClick(click, ZtContextProperties());
  ZtEventClick button;
  button.name = "b2";
  button.clickType = ZtClickType::Button;
  tracker->trackClick(button, WithAB({3}));
  ZtEventView view;
  view.name = "page";
  view.title = "T";
  tracker->trackView(view, WithAB({4}));
  ZtEventTask success;
  success.name = "ok";
  success.result = ZtResult::Success;
  tracker->trackTask(success, WithAB({3}));  // the marker is for clicks only
  // Seven records are pending for four tracked events: two each for the two clicks and the view,
  // and one for the task. The collector still gets four records.
  EXPECT_EQ(tracker->inner()->pendingRecords(), 2 + 2 + 2 + 1);
  tracker.reset();
  releaseTracker();

  const auto r = Received();
  ASSERT_EQ(r.size(), 4u);
  // An empty json means PropertyJson found no such key. An unset click type is sent as Others, a
  // context with no marker for the kind adds no ztc_ab, and a task without reason or elapsed time
  // sends neither.
  const struct {
    size_t record;
    const char* key;
    const char* json;  // empty: absent
  } cases[] = {
      {0, "zt_click_type", "\"Others\""},
      {0, "zt_name", "\"btn\""},
      {0, "zt_tab_index", "2"},
      {0, "ztc_ab", ""},
      {0, "zt_title", ""},
      {0, "$is_first_time", "true"},
      {1, "zt_click_type", "\"Button\""},
      {1, "ztc_ab", "\"IN\""},
      {2, "zt_name", "\"page\""},
      {2, "zt_title", "\"T\""},
      {2, "ztc_ab", "\"IN\""},
      {3, "zt_task_result", "\"Success\""},
      {3, "zt_task_elapsed", ""},
      {3, "ztc_ab", ""},
      {3, "zt_reason", ""},
  };
  // The record index and key name the failing case.
  for (const auto& c : cases) EXPECT_EQ(PropertyJson(r[c.record], c.key), c.json) << c.record << " " << c.key;
  EXPECT_NE(r[0].find("\"event\":\"ZtEventClick\""), std::string::npos);
  EXPECT_NE(r[2].find("\"event\":\"ZtEventView\""), std::string::npos);
}

TEST_F(Tracker, EveryFailedValidationEndsInTheWrapperWithNothingQueued) {
  auto tracker = Start();
  const ZtContextProperties none;
  ZtEventOrder order;
  order.ztSuitId = "s";
  order.ztCurrency = ZtCurrency::CNY;
  order.originalAmount = 1;
  ZtEventPayment payment;
  payment.ztOrderId = "o";
  payment.result = ZtResult::Cancelled;
  ZtEventUpdate update;
  update.operation = ZtUpdateOp::DownloadEnd;
  ZtEventShare share;
  // 9 is outside ZtResult's range.
  share.result = ZtResult(9);
  ZtAppOpenNotification notification;
  notification.planId = "p";
  notification.planType = "t";
  const struct {
    std::function<void()> call;
    const char* line;
  } cases[] = {
      {[&] { tracker->trackTask(ZtEventTask(), none); }, "Failed to trackTask"},
      {[&] { tracker->trackClick(ZtEventClick(), none); }, "Failed to trackClick"},
      {[&] { tracker->trackView(ZtEventView(), none); }, "Failed to trackView"},
      {[&] { tracker->trackCashier(ZtEventCashier(), none); }, "Failed to trackCashier"},
      {[&] { tracker->trackShare(share, none); }, "Failed to trackShare"},
      {[&] { tracker->trackFile(ZtEventFile(), none); }, "Failed to trackFile"},
      {[&] { tracker->trackOrder(order, none); }, "Failed to trackOrder"},  // no paid amount
      {[&] { tracker->trackPayment(payment, none); }, "Failed to trackPayment"},
      {[&] { tracker->trackUpdate(update, none); }, "Failed to trackUpdate"},
      {[&] { tracker->trackAppOpenNotification(nullptr, none); }, "Failed to trackAppOpenNotification"},
      {[&] { tracker->trackAppOpenNotification(&notification, none); }, "Failed to trackAppOpenNotification"},
      {[&] {
         ZtUserInfo user;
         // 40 is outside ZtUserType's range.
         user.userType = ZtUserType(40);
         tracker->trackLogin(user, true, "", none);
       },
       "Failed to trackLogin"},
  };
  // Stdout is captured around each call alone, so each case must print exactly its own Failed line
  // and nothing else, and no exception reaches the test.
  for (const auto& c : cases) {
    CaptureStdout();
    c.call();
    EXPECT_EQ(GetCapturedStdout(), std::string(c.line) + "\n");
  }
  // After all twelve failures nothing is queued, either in the SDK or in the tracker.
  EXPECT_TRUE(collect::Sdk::QueuedRecords().empty());
  EXPECT_EQ(tracker->inner()->pendingRecords(), 0);
}

TEST_F(Tracker, ACrashIsSentAtOnceWhenEventsArePending) {
  auto tracker = Start();
  ZtEventTask task;
  task.name = "before";
  tracker->trackTask(task, ZtContextProperties());
  // A crash with a task pending sends both at once, before any release.
  tracker->trackCrash("\xe5\xb4\xa9\xe6\xba\x83");
  const auto r = Received();  // before any release
  ASSERT_EQ(r.size(), 2u);
  // The reason's bytes arrive unchanged.
  EXPECT_EQ(PropertyJson(r[1], "app_crashed_reason"), "\"\xe5\xb4\xa9\xe6\xba\x83\"");
  EXPECT_NE(r[1].find("\"event\":\"AppCrashed\""), std::string::npos);
  // The crash record has no $is_first_time.
  EXPECT_EQ(PropertyJson(r[1], "$is_first_time"), "");
  EXPECT_EQ(tracker->inner()->pendingRecords(), 0);
}

TEST_F(Tracker, WithNothingPendingACrashAndTheShutdownSendNothingAndTheRecordWaitsInTheStagingFile) {
  auto tracker = Start();
  // The tracker stages in the sandbox's file.
  EXPECT_EQ(tracker->inner()->paths().stagingPath, sandbox_.stagingPath());
  tracker->trackCrash("c");
  // With nothing pending, the crash is only queued.
  ASSERT_EQ(collect::Sdk::QueuedRecords().size(), 1u);
  tracker.reset();
  releaseTracker();
  // Neither the crash nor the release sent it; it lies in the staging file as a single line.
  EXPECT_TRUE(Received().empty());
  const auto staged = Lines(ReadFile(sandbox_.stagingPath()));
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_NE(staged[0].find("\"event\":\"AppCrashed\""), std::string::npos);

  // The next tracker's first flush takes it along.
  tracker = Start();
  ZtEventTask task;
  task.name = "next";
  tracker->trackTask(task, ZtContextProperties());
  tracker.reset();
  releaseTracker();
  // The staged line goes first and unchanged, with the new task after it.
  EXPECT_EQ(Received(), (std::vector<std::string>{staged[0], Received().back()}));
  EXPECT_EQ(Received().size(), 2u);
  // Sending clears the staging file.
  EXPECT_EQ(ReadFile(sandbox_.stagingPath()), "");
}

TEST_F(Tracker, StoredIdentityAgainstTheCurrentEndpoint) {
  const std::string url = collector_.url();
  // When the stored URL differs from the current one, the login is dropped and records fall back
  // to the primary id prim-1; with the same URL, the logged-in user-1 stays. Either way the URL is
  // rewritten to the current one.
  const struct {
    std::string storedUrl;
    const char* distinctInRecords;
    bool loggedIn;
  } cases[] = {
      {"http://old.example/sa?project=pc", "prim-1", false},  // another endpoint: back to the primary id
      {url, "user-1", true},
  };
  for (const auto& c : cases) {
    WriteFile(sandbox_.iniPath(),
              "[Base]\r\nisLogined=OK\r\nUserId=user-1\r\nDistinctId=user-1\r\n"
              "PrimaryDistinctId=prim-1\r\nURL=" +
                  c.storedUrl + "\r\n");
    collector_.Clear();
    auto tracker = Start();
    ZtEventTask task;
    task.name = "t";
    tracker->trackTask(task, ZtContextProperties());
    // The primary id is read from the INI in both cases.
    EXPECT_EQ(tracker->getPrimaryDistinctId(), "prim-1");
    tracker.reset();
    releaseTracker();
    const auto r = Received();
    ASSERT_EQ(r.size(), 1u) << c.storedUrl;
    EXPECT_NE(r[0].find(std::string("\"distinct_id\":\"") + c.distinctInRecords + "\""), std::string::npos) << r[0];
    EXPECT_EQ(PropertyJson(r[0], "$is_login_id"), c.loggedIn ? "true" : "") << c.storedUrl;
    EXPECT_EQ(PropertyJson(r[0], "zt_user_id"), c.loggedIn ? "\"user-1\"" : "") << c.storedUrl;
    // isLogined is rewritten as NG when the login is dropped.
    EXPECT_EQ(sandbox_.Ini("Base", "isLogined"), c.loggedIn ? "OK" : "NG");
    EXPECT_EQ(sandbox_.Ini("Base", "UserId"), c.loggedIn ? "user-1" : "");
    EXPECT_EQ(sandbox_.Ini("Base", "DistinctId"), c.distinctInRecords);
    EXPECT_EQ(sandbox_.Ini("Base", "URL"), url);
  }
}

TEST_F(Tracker, StoredIdsThatAreNotTextAreReplacedNotSent) {
  const std::string url = collector_.url();
  // Each case puts a control byte or bytes that are not valid text into one stored id. A bad
  // DistinctId with no usable primary gets a new id, a bad PrimaryDistinctId alone leaves good-1
  // in use, and a bad UserId drops the login but keeps good-2.
  const struct {
    std::string base;               // the [Base] keys besides URL
    const char* distinctInRecords;  // empty: a new device id
  } cases[] = {
      {"DistinctId=dev\x01id\r\nPrimaryDistinctId=dev\x01id\r\n", ""},
      {"DistinctId=dev\xff\r\n", ""},
      {"DistinctId=good-1\r\nPrimaryDistinctId=prim\x1b\r\n", "good-1"},
      {"isLogined=OK\r\nUserId=user\xc0\x80\r\nDistinctId=good-2\r\nPrimaryDistinctId=good-2\r\n", "good-2"},
  };
  for (const auto& c : cases) {
    // PrintToString shows the raw bytes escaped, so the trace is readable.
    SCOPED_TRACE(testing::PrintToString(c.base));
    WriteFile(sandbox_.iniPath(), "[Base]\r\n" + c.base + "URL=" + url + "\r\n");
    collector_.Clear();
    auto tracker = Start();
    ZtEventTask task;
    task.name = "t";
    tracker->trackTask(task, ZtContextProperties());
    tracker.reset();
    releaseTracker();
    const auto r = Received();
    ASSERT_EQ(r.size(), 1u);
    // 15 is the length of "distinct_id":" with its quotes, so at points at the id's first
    // character.
    const size_t at = r[0].find("\"distinct_id\":\"") + 15;
    const std::string id = r[0].substr(at, r[0].find('"', at) - at);
    if (*c.distinctInRecords) {
      EXPECT_EQ(id, c.distinctInRecords);
    } else {
      // A new id is checked only by its length of 36 characters.
      EXPECT_EQ(id.size(), 36u) << id;
    }
    EXPECT_EQ(PropertyJson(r[0], "$is_login_id"), "");
    // The id that was sent is the one written back.
    EXPECT_EQ(sandbox_.Ini("Base", "DistinctId"), id);
  }
}

TEST_F(Tracker, LoginSignsUpOnceAndLaterRecordsCarryTheUser) {
  auto tracker = Start();
  // Before login, the primary id is the device id.
  const std::string device = tracker->getPrimaryDistinctId();
  ZtUserInfo user;
  user.userId = "u9";
  user.userType = ZtUserType::email;
  user.vipLevel = 2;
  tracker->trackLogin(user, true, "", ZtContextProperties());
  tracker->trackLogin(user, true, "", ZtContextProperties());  // already logged in: no second sign-up
  ZtEventTask task;
  task.name = "after";
  tracker->trackTask(task, ZtContextProperties());
  tracker.reset();
  releaseTracker();
  const auto r = Received();
  // Four records: the login under the device id, $SignUp switching to u9 with original_id set to
  // the device id, the second login already under u9 with no sign-up, and the task.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_NE(r[0].find("\"distinct_id\":\"" + device + "\",\"event\":\"ZtEventLogin\""), std::string::npos) << r[0];
  EXPECT_EQ(PropertyJson(r[0], "zt_type"), "\"email\"");
  EXPECT_EQ(PropertyJson(r[0], "zt_login_id"), "\"u9\"");
  EXPECT_NE(r[1].find("\"distinct_id\":\"u9\",\"event\":\"$SignUp\""), std::string::npos) << r[1];
  EXPECT_NE(r[1].find("\"original_id\":\"" + device + "\""), std::string::npos) << r[1];
  EXPECT_NE(r[2].find("\"distinct_id\":\"u9\",\"event\":\"ZtEventLogin\""), std::string::npos) << r[2];
  // Later records carry the user.
  EXPECT_EQ(PropertyJson(r[3], "$is_login_id"), "true");
  EXPECT_EQ(PropertyJson(r[3], "zt_user_id"), "\"u9\"");
  EXPECT_EQ(sandbox_.Ini("Base", "isLogined"), "OK");
  EXPECT_EQ(sandbox_.Ini("Base", "UserId"), "u9");
  // vipLevel 2 is stored.
  EXPECT_EQ(sandbox_.Ini("Base", "UserVipLevel"), "2");
  // The primary id stays the device id.
  EXPECT_EQ(sandbox_.Ini("Base", "PrimaryDistinctId"), device);
}

TEST_F(Tracker, ActivityAndPaymentSendTheirProfileRecordsAtOnce) {
  auto tracker = Start();
  // Activity sends at once: one event record and ten profile records, all checked before any
  // release.
  tracker->trackActivity(ZtContextProperties());
  auto r = Received();
  ASSERT_EQ(r.size(), 11u);
  EXPECT_NE(r[0].find("\"event\":\"ZtEventActivity\""), std::string::npos);
  EXPECT_EQ(PropertyJson(r[0], "$user_agent"), "\"Mozilla/5.0(Windows " + CurrentOsVersionText() + "; Win64;)\"");
  EXPECT_EQ(PropertyJson(r[0], "$ios_install_source"), "\"android_id=123##imei=1234##mac=123\"");
  // The profile record types in send order.
  const char* types[] = {"profile_set_once", "profile_set_once", "profile_set", "profile_set", "profile_set",
                         "profile_set",      "profile_set",      "profile_set", "profile_set", "profile_set_once"};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_NE(r[i + 1].find(std::string("\"type\":\"") + types[i] + "\""), std::string::npos) << r[i + 1];
  }
  // r[4] is the fourth profile record, a profile_set.
  EXPECT_EQ(PropertyJson(r[4], "zt_os"), "\"Windows\"");

  collector_.Clear();
  ZtEventPayment payment;
  payment.ztOrderId = "o1";
  payment.paidAmount = 9.9;
  payment.result = ZtResult::Success;
  tracker->trackPayment(payment, ZtContextProperties());
  r = Received();
  // Payment sends five records at once; only the first and third are checked.
  ASSERT_EQ(r.size(), 5u);
  // No platform was set, so Alipay is sent, and zt_cur_paid_amount is absent.
  EXPECT_EQ(PropertyJson(r[0], "zt_paid_platform"), "\"Alipay\"");
  EXPECT_EQ(PropertyJson(r[0], "zt_paid_amount"), "9.9");
  EXPECT_EQ(PropertyJson(r[0], "zt_cur_paid_amount"), "");
  EXPECT_EQ(PropertyJson(r[2], "zt_consumption"), "9.9");
  // The third record adds the amount to zt_consumption by profile_increment.
  EXPECT_NE(r[2].find("\"type\":\"profile_increment\""), std::string::npos);
  // After this payment the stored vip level is 1.
  EXPECT_EQ(sandbox_.Ini("Base", "UserVipLevel"), "1");
}

TEST_F(Tracker, SetLocaleChangesTheLocaleOfLaterRecords) {
  auto tracker = Start();
  // zh_CN is split at the underscore: zh for the language, CN for the country.
  tracker->setLocale("zh_CN");
  ZtEventTask task;
  task.name = "t";
  tracker->trackTask(task, ZtContextProperties());
  tracker.reset();
  releaseTracker();
  const auto r = Received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(PropertyJson(r[0], "zt_l10n_locale"), "\"zh_CN\"");
  EXPECT_EQ(PropertyJson(r[0], "zt_l10n_language"), "\"zh\"");
  EXPECT_EQ(PropertyJson(r[0], "zt_l10n_country"), "\"CN\"");
}

TEST_F(Tracker, TheEndpointAndItsTrustComeFromTheEnvironment) {
  // LUMAVOX_ANALYTICS_URL and LUMAVOX_ANALYTICS_CA_FILE are read when the
  // tracker is created; with a CA bundle the endpoint must prove itself.
  const std::string tlsUrl = Env("LUMAVOX_COLLECTOR_TLS_URL");
  ASSERT_FALSE(tlsUrl.empty()) << "run through run_with_collector.py with openssl installed";
  CollectorClient tls(tlsUrl);
  // The collector's own CA lets the record through; another CA makes the send fail and leaves the
  // record staged.
  const struct {
    std::string caFile;
    size_t received;
  } cases[] = {{Env("LUMAVOX_COLLECTOR_TLS_CA"), 1}, {Env("LUMAVOX_OTHER_TLS_CA"), 0}};
  for (const auto& c : cases) {
    tls.Clear();
    ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_URL", tlsUrl.c_str());
    ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_CA_FILE", c.caFile.c_str());
    auto tracker = Start();
    // The URL is taken from the environment.
    EXPECT_EQ(tracker->inner()->serverUrl(), tlsUrl);
    ZtEventTask task;
    task.name = "over tls";
    tracker->trackTask(task, ZtContextProperties());
    tracker.reset();
    // Stderr is captured around release to keep the expected send failure out of the output.
    testing::internal::CaptureStderr();
    releaseTracker();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(tls.Records().size(), c.received) << c.caFile;
    // 1 - received is 0 or 1, so the size_t subtraction does not wrap.
    EXPECT_EQ(Lines(ReadFile(sandbox_.stagingPath())).size(), 1 - c.received) << c.caFile;
  }
  ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_CA_FILE", nullptr);
  ::SetEnvironmentVariableA("LUMAVOX_ANALYTICS_URL", collector_.url().c_str());
}

TEST_F(Tracker, AFailedInitLeavesATrackerThatQueuesNothingAndSaysNothing) {
  ZtTrackerCreateInfo info = InstallerInfo();
  // An empty appStore makes initialisation fail.
  info.appStore.clear();
  auto tracker = Start(info);
  ASSERT_TRUE(tracker);
  // A tracker still exists, but it has no logger.
  EXPECT_EQ(tracker->inner()->getLogger(), nullptr);
  ZtEventTask task;
  task.name = "t";
  CaptureStdout();
  tracker->trackTask(task, ZtContextProperties());
  tracker->trackTask(ZtEventTask(), ZtContextProperties());
  // Unlike a working tracker, this one prints no Failed line even for the invalid task.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(collect::Sdk::IsInitialized());
  tracker.reset();
  releaseTracker();
  EXPECT_TRUE(Received().empty());
  // No identity INI is written.
  EXPECT_FALSE(FileExists(sandbox_.iniPath()));
}

}  // namespace
