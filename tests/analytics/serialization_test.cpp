// JSON form of values and objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "analytics/sdk/properties_node.h"

using collect::DateTime;
using collect::PropertyValue;
using collect::utils::ObjectNode;

namespace {

// Appends into an empty string, so the result is exactly the value's JSON with nothing before it.
std::string Json(const PropertyValue& v) {
  std::string out;
  v.AppendJson(out);
  return out;
}

TEST(Serialization, ValuesOfEveryTag) {
  // Doubles print with six significant digits in the manner of printf's %g: 1234567 has exponent
  // 6, which reaches that precision, so it becomes 1.23457e+06, while 100000 has exponent 5 and
  // stays plain, and 1/3 rounds to 0.333333.
  const struct {
    PropertyValue value;
    const char* json;
  } cases[] = {
      {PropertyValue(0.0), "0"},
      {PropertyValue(12.5), "12.5"},
      {PropertyValue(2.5), "2.5"},
      {PropertyValue(1234567.0), "1.23457e+06"},
      {PropertyValue(-0.000001), "-1e-06"},
      {PropertyValue(100000.0), "100000"},
      {PropertyValue(1.0 / 3), "0.333333"},
      {PropertyValue(int64_t{-42}), "-42"},
      {PropertyValue(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {PropertyValue(true), "true"},
      {PropertyValue(false), "false"},
      {PropertyValue(std::vector<std::string>{}), "[]"},
      {PropertyValue(std::vector<std::string>{"a", "b\"c", "\t"}), R"(["a","b\"c","\t"])"},
      // The seven short escapes, \u00XX for the other control bytes, and
      // nothing else escaped: not "/", 0x7F or UTF-8.
      {PropertyValue(std::string("\b\t\n\f\r\"\\")), R"("\b\t\n\f\r\"\\")"},
      {PropertyValue(std::string("a\x01z")), R"("a\u0001z")"},
      {PropertyValue(std::string("\x00\x1f\x0b", 3)), R"("\u0000\u001f\u000b")"},
      {PropertyValue(std::vector<std::string>{std::string("\x00", 1), "\x1b"}), R"(["\u0000","\u001b"])"},
      {PropertyValue(std::string("/\x7f")), "\"/\x7f\""},
      {PropertyValue(std::string("\xe6\xb1\x89\xe5\xad\x97")), "\"\xe6\xb1\x89\xe5\xad\x97\""},
  };
  // The tag in the failure message tells which kind of value went wrong; the next test pins the
  // tag numbers.
  for (const auto& c : cases) EXPECT_EQ(Json(c.value), c.json) << "tag " << c.value.tag();
}

// Tags run 0 to 6 in the order double, integer, string, string list, DateTime, bool, object, so
// reordering the kinds inside PropertyValue fails here.
TEST(Serialization, TagsAreFixed) {
  EXPECT_EQ(PropertyValue(1.0).tag(), 0);
  EXPECT_EQ(PropertyValue(int64_t{1}).tag(), 1);
  EXPECT_EQ(PropertyValue(std::string()).tag(), 2);
  EXPECT_EQ(PropertyValue(std::vector<std::string>{}).tag(), 3);
  EXPECT_EQ(PropertyValue(DateTime{}).tag(), 4);
  EXPECT_EQ(PropertyValue(true).tag(), 5);
  EXPECT_EQ(PropertyValue(ObjectNode()).tag(), 6);
}

TEST(Serialization, KeysInByteOrderWithoutWhitespace) {
  ObjectNode node;
  // Keys come out sorted by raw byte value: $ (0x24) before A and Z, then _ (0x5F) and _x, then
  // lower case, and the key starting with byte 0xC3 last because that byte is above every ASCII
  // byte.
  for (const char* key : {"b", "_x", "\xc3\xa9", "$a", "Z", "a", "A", "_", "z"}) node.SetInteger(key, 1);
  node.SetString("q\"k\x01", "v");  // a key that is no name is escaped like a value
  // The escaped key sorts by its raw first byte q, so it lands between b and z.
  EXPECT_EQ(node.ToJson(),
            "{\"$a\":1,\"A\":1,\"Z\":1,\"_\":1,\"_x\":1,\"a\":1,\"b\":1,\"q\\\"k\\u0001\":\"v\",\"z\":1,"
            "\"\xc3\xa9\":1}");
}

TEST(Serialization, SettingAKeyAgainReplacesItsValueAndObjectsNest) {
  ObjectNode inner;
  inner.SetBool("on", true);
  ObjectNode node;
  node.SetString("k", "first");
  // Setting k a second time with another kind replaces it: only the number survives, and the key
  // keeps a single place in the order.
  node.SetNumber("k", 1.5);
  node.SetObject("o", inner);
  EXPECT_EQ(node.ToJson(), R"({"k":1.5,"o":{"on":true}})");
  // An object with no keys prints as {}.
  EXPECT_EQ(ObjectNode().ToJson(), "{}");
}

TEST(Serialization, PropertiesNeverHoldObjects) {
  collect::PropertiesNode properties;
  // PropertiesNode accepts SetObject but drops the value, so only n is written.
  properties.SetObject("o", ObjectNode());
  properties.SetInteger("n", 7);
  EXPECT_EQ(properties.ToJson(), R"({"n":7})");
}

class LocalTime : public ::testing::Test {
 protected:
  // A zone three hours east of UTC without daylight saving, so local time
  // and UTC differ whatever the machine's zone.
  void SetUp() override {
    // An unset TZ is saved as an empty string, and TearDown passes that back.
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    _putenv_s("TZ", "XYZ-3");
    // _tzset makes the C runtime read TZ again, so conversions done after it use the new zone.
    _tzset();
  }
  void TearDown() override {
    _putenv_s("TZ", saved_.c_str());
    _tzset();
  }
  std::string saved_;
};

TEST_F(LocalTime, DateTimesArePrintedInLocalTime) {
  // The second field is milliseconds, padded to three digits. Seconds 0 plus three hours gives
  // 03:00:00.007, and the third case is 21:00 UTC on a leap day, which three hours later is
  // midnight of the next month, so the date rolls over.
  const struct {
    DateTime value;
    const char* json;
  } cases[] = {
      {{0, 7}, "\"1970-01-01 03:00:00.007\""},
      {{1700000000, 123}, "\"2023-11-15 01:13:20.123\""},
      {{951782400 + 21 * 3600, 999}, "\"2000-03-01 00:00:00.999\""},  // 2000-02-29 21:00 UTC
  };
  // The seconds in the message identify the failing case.
  for (const auto& c : cases) EXPECT_EQ(Json(PropertyValue(c.value)), c.json) << c.value.seconds;
}

}  // namespace
