// The transfer form of a batch and the HTTP(S) exchange.
// curl's header brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "analytics/collector_client.h"
#include "analytics/sdk/encoding.h"
#include "analytics/sdk/record_queue.h"
#include "analytics/sdk/record_sender.h"

using namespace collect;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing_analytics::CollectorClient;
using testing_analytics::Env;

namespace {

std::string Gunzip(const std::string& packed) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 31), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  s.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char chunk[4096];
  int r = Z_OK;
  do {
    s.next_out = reinterpret_cast<Bytef*>(chunk);
    s.avail_out = sizeof chunk;
    r = inflate(&s, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - s.avail_out);
  } while (r == Z_OK);
  EXPECT_EQ(r, Z_STREAM_END);
  inflateEnd(&s);
  return out;
}

TEST(Encoding, Base64StandardAlphabetWithPadding) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {std::string("\xfb\xff\xbf", 3), "+/+/"},
               {std::string("\0\0", 2), "AAA="}};
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

TEST(Encoding, PercentEncodingKeepsOnlyUnreservedCharacters) {
  const struct {
    std::string in, out;
  } cases[] = {{"AZaz09-_.~", "AZaz09-_.~"},
               {"+/=", "%2B%2F%3D"},
               {" &%?#", "%20%26%25%3F%23"},
               {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
               {"\xe6\xb1\x89", "%E6%B1%89"}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(PercentEncode(c.in, out));
    EXPECT_EQ(out, c.out);
  }
}

TEST(Encoding, GzipAtLevel9RoundTrips) {
  std::string batch = BuildBatch({R"({"a":1})", R"({"b":"x"})"});
  EXPECT_EQ(batch, R"([{"a":1},{"b":"x"}])");
  EXPECT_EQ(BuildBatch({}), "[]");
  for (int i = 0; i < 2000; ++i) batch += "more text " + std::to_string(i);  // beyond one 32 KiB chunk
  std::string packed;
  ASSERT_TRUE(GzipCompress(batch, packed));
  ASSERT_GT(packed.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);  // gzip wrapper, deflate
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
  EXPECT_EQ(packed[2], 8);
  EXPECT_EQ(packed[8], 2);  // XFL 2: compressed at the highest level
  EXPECT_EQ(Gunzip(packed), batch);
}

TEST(Encoding, RequestBodyIsAFormWithTheEncodedBatch) {
  const std::string batch = BuildBatch({R"({"k":"\u00e9 + / ="})"});
  std::string body;
  ASSERT_TRUE(BuildRequestBody(batch, body));
  ASSERT_EQ(body.rfind("data_list=", 0), 0u);
  ASSERT_GE(body.size(), 17u);
  EXPECT_EQ(body.substr(body.size() - 7), "&gzip=1");
  const std::string encoded = body.substr(10, body.size() - 17);
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%"),
            std::string::npos);
  std::string packed;
  ASSERT_TRUE(GzipCompress(batch, packed));
  std::string expected;
  ASSERT_TRUE(PercentEncode(Base64Encode(packed), expected));
  EXPECT_EQ(encoded, expected);
}

TEST(Sender, PostReportsStatusBodyAndHeaders) {
  CollectorClient collector;
  ASSERT_TRUE(collector.available()) << "run through run_with_collector.py";
  RecordSender sender(collector.url());
  const HttpResponse wrongPath =
      sender.Post(collector.url().substr(0, collector.url().find("/sa")) + "/elsewhere", "", "x=1", {});
  EXPECT_EQ(wrongPath.status, 404);
  EXPECT_EQ(wrongPath.body, "no such endpoint");
  EXPECT_EQ(wrongPath.headers.at("Content-Length"), "16");
  EXPECT_EQ(wrongPath.headers.count("HTTP/1.1 404 Not Found"), 1u);  // a line without ':'
  const HttpResponse badBatch = sender.Post(collector.url(), "text/plain", "data_list=%%%&gzip=1", {{"X-T", "1"}});
  EXPECT_EQ(badBatch.status, 400);
  EXPECT_EQ(collector.Requests().back().contentType, "text/plain");

  const HttpResponse nobody = RecordSender("").Post(Env("LUMAVOX_DEAD_COLLECTOR_URL"), "", "x", {});
  EXPECT_EQ(nobody.status, -1);
  // curl words the refusal after the socket error Wine reports, which
  // varies under load.
  EXPECT_TRUE(nobody.body.find("Couldn't connect") != std::string::npos ||
              nobody.body.find("Failed to connect") != std::string::npos)
      << nobody.body;
}

// An option curl refuses stops the request before anything is sent, and its
// own code is what the response tells: here curl's limit on option strings.
TEST(Sender, ARefusedOptionSendsNothingAndTellsItsOwnError) {
  CollectorClient collector;
  ASSERT_TRUE(collector.available()) << "run through run_with_collector.py";
  const size_t before = collector.Requests().size();
  const std::string tooLong = collector.url() + "&pad=" + std::string(8000001, 'a');
  const HttpResponse refused = RecordSender(collector.url()).Post(tooLong, "", "x=1", {});
  EXPECT_EQ(refused.status, -1);
  EXPECT_EQ(refused.body, curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
  EXPECT_EQ(collector.Requests().size(), before);
}

TEST(Sender, TheEndpointCertificateAndHostNameAreChecked) {
  // The TLS collector's certificate is self-signed for the name localhost.
  // Wine's Schannel checks nothing by itself. With a CA bundle libcurl checks
  // chain and host name on its own; without one the sender checks them
  // against the system's trust store, which does not hold the test
  // authority. A sender with any check off would get through in the last
  // three cases.
  const std::string url = Env("LUMAVOX_COLLECTOR_TLS_URL");
  ASSERT_FALSE(url.empty()) << "run through run_with_collector.py with openssl installed";
  std::string byAddress = url;
  byAddress.replace(byAddress.find("localhost"), 9, "127.0.0.1");
  const struct {
    std::string url, caFile;
    bool accepted;
  } cases[] = {
      {url, Env("LUMAVOX_COLLECTOR_TLS_CA"), true},
      {url, Env("LUMAVOX_OTHER_TLS_CA"), false},            // untrusted certificate
      {byAddress, Env("LUMAVOX_COLLECTOR_TLS_CA"), false},  // trusted, for another name
      {url, "", false},                                     // the system's store does not trust it
  };
  CollectorClient tls(url);
  for (const auto& c : cases) {
    tls.Clear();
    RecordQueue queue("", std::make_unique<RecordSender>(c.url, c.caFile));
    queue.Add(R"({"secret":"device"})");
    CaptureStderr();
    EXPECT_EQ(queue.Flush(), c.accepted) << c.url << " " << c.caFile;
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(queue.Size(), c.accepted ? 0u : 1u);
    EXPECT_EQ(tls.Records().size(), c.accepted ? 1u : 0u) << err;
    if (!c.accepted) {
      const char* reason = c.caFile.empty() ? "ZtCollect SDK send failed: the server's certificate is not trusted"
                                            : "ZtCollect SDK send failed: schannel: ";
      EXPECT_EQ(err.rfind(reason, 0), 0u) << err;
    }
  }
}

}  // namespace
