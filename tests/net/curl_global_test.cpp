// curl's global initialisation on its worker thread: it runs once started
// or first awaited, every way into curl waits until it has ended, and a
// failure is settled once.
// curl's header brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "analytics/sdk/encoding.h"
#include "analytics/sdk/record_sender.h"
#include "net/curl_easy.h"
#include "net/curl_global.h"

namespace {

constexpr DWORD kInitDelayMs = 400;

// An initialisation that takes a while, so that a user that does not wait
// for it runs while it is under way.
struct SlowInit {
  std::atomic<bool> ended{false};
  CURLcode result;

  explicit SlowInit(CURLcode r) : result(r) {}
  CCurlGlobal::Init Get() {
    return [this] {
      ::Sleep(kInitDelayMs);
      const int code = result == CURLE_OK ? curl_global_init(CURL_GLOBAL_ALL) : result;
      ended = true;
      return code;
    };
  }
};

struct CurlUser {
  const char* name;
  std::function<void()> use;
};

TEST(CurlGlobal, EveryCurlUserWaitsForTheInitialisation) {
  const CurlUser users[] = {
      {"easy handle", [] { CCurlEasy easy; }},
      {"handle for the records", [] { UniqueCurlEasy h(NewCurlEasy()); }},
      {"header list",
       [] {
         CCurlHeaders headers;
         headers.Add("Accept: */*");
       }},
      {"escaping",
       [] {
         std::string out;
         collect::PercentEncode("a b", out);
       }},
      // Port 9 on loopback: refused at once.
      {"records sender",
       [] { collect::RecordSender("http://127.0.0.1:9/sa").Post("http://127.0.0.1:9/sa", "text/plain", "x", {}); }},
  };
  for (const CurlUser& user : users) {
    SCOPED_TRACE(user.name);
    SlowInit init(CURLE_OK);
    const CCurlGlobal curl([] { ADD_FAILURE() << "no failure to settle"; }, init.Get());
    user.use();
    EXPECT_TRUE(init.ended);
    EXPECT_TRUE(CCurlGlobal::Wait());
    CCurlGlobal::Settle();
  }
}

TEST(CurlGlobal, FailureIsSettledOnceAfterTheInitialisationEnded) {
  SlowInit init(CURLE_FAILED_INIT);
  std::atomic<int> settled{0};
  {
    const CCurlGlobal curl(
        [&] {
          EXPECT_TRUE(init.ended);
          ++settled;
        },
        init.Get());
    for (int i = 0; i < 3; ++i) CCurlGlobal::Settle();
    EXPECT_EQ(settled, 1);
    EXPECT_FALSE(CCurlGlobal::Wait());
  }
  // Its owner gone, the failure is forgotten with it.
  EXPECT_TRUE(CCurlGlobal::Wait());
  CCurlGlobal::Settle();
  EXPECT_EQ(settled, 1);
}

TEST(CurlGlobal, RunsOnlyOnceStartedOrAwaited) {
  std::atomic<int> runs{0};
  auto counting = [&runs] {
    ++runs;
    return static_cast<int>(curl_global_init(CURL_GLOBAL_ALL));
  };
  // Neither started nor awaited: dropped at the owner's end without running.
  {
    const CCurlGlobal curl(nullptr, counting);
    ::Sleep(100);
  }
  EXPECT_EQ(runs, 0);

  {
    const CCurlGlobal curl(nullptr, counting);
    ::Sleep(100);
    EXPECT_EQ(runs, 0);
    CCurlGlobal::Start();
    CCurlGlobal::Start();
    // It runs on its own once started, without anyone waiting.
    for (int i = 0; i < 500 && runs == 0; ++i) ::Sleep(10);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(CCurlGlobal::Wait());
  }
  EXPECT_EQ(runs, 1);
}

TEST(CurlGlobal, WithoutAnOwnerNothingIsAwaitedOrSettled) {
  EXPECT_TRUE(CCurlGlobal::Wait());
  CCurlGlobal::Settle();
  // The program's own initialisation is left to it.
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  CCurlEasy easy;
  EXPECT_TRUE(easy);
  curl_global_cleanup();
}

}  // namespace
