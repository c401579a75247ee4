/*
 * Checks, without building anything, that a record is one strict JSON object. Checker is a
 * recursive-descent scanner moving one cursor over the bytes; Object, Array and Value call each
 * other, and depth_ counts the open containers. Strings may use only the escapes JSON defines and
 * the multi-byte sequences Utf8SequenceLength accepts. IsJsonObject asks for an object that starts
 * at the first byte and is followed by nothing but whitespace.
 */
#include "analytics/sdk/json_check.h"

#include <cstring>

namespace collect {

namespace {

class Checker {
 public:
  explicit Checker(const std::string& s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool Object() {
    if (!Eat('{')) return false;
    // Nesting past 32 fails instead of recursing further; a failure ends the whole check, so
    // depth_ need not be restored on that path.
    if (++depth_ > kMaxDepth) return false;
    Blanks();
    // An object with only blanks inside, such as "{ }", passes.
    if (Eat('}')) return --depth_, true;
    for (;;) {
      Blanks();
      // Keys must be strings; String skips no blanks itself, hence the Blanks calls around it.
      if (!String()) return false;
      Blanks();
      if (!Eat(':')) return false;
      if (!Value()) return false;
      Blanks();
      if (Eat('}')) return --depth_, true;
      if (!Eat(',')) return false;
    }
  }

  bool AtEnd() {
    Blanks();
    return p_ == end_;
  }

 private:
  static constexpr int kMaxDepth = 32;

  bool Eat(char c) {
    if (p_ < end_ && *p_ == c) return ++p_, true;
    return false;
  }

  void Blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool String() {
    if (!Eat('"')) return false;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      // A byte of 0x80 or above must start a whole valid sequence; a lone continuation byte gives
      // 0 and fails.
      if (c >= 0x80) {
        const size_t n = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_), static_cast<size_t>(end_ - p_));
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      ++p_;
      // Raw bytes below 0x20 fail, so a literal newline inside a string is refused while the
      // escaped form \n passes.
      if (c < 0x20) return false;
      if (c == '"') return true;
      if (c != '\\') continue;
      if (p_ >= end_) return false;
      const char e = *p_++;
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (p_ >= end_ || !IsHex(*p_)) return false;
          ++p_;
        }
      } else if (!std::strchr("\"\\/bfnrt", e)) {
        return false;
      }
    }
    // Running out of bytes before the closing quote fails.
    return false;
  }

  bool Number() {
    // An optional minus, then either a single 0 or a run of digits: "-0" and "10" pass, while "01"
    // stops after the 0 and fails at the caller's next delimiter check.
    Eat('-');
    if (Eat('0')) {
    } else if (p_ < end_ && IsDigit(*p_)) {
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    } else {
      return false;
    }
    // A fraction needs at least one digit: "1." fails and "1.5" passes.
    if (Eat('.')) {
      if (p_ >= end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      // At most one sign after e or E: "1e+5" and "2E-3" pass, and "1e" fails.
      if (!Eat('+')) Eat('-');
      if (p_ >= end_ || !IsDigit(*p_)) return false;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    }
    return true;
  }

  bool Array() {
    if (!Eat('[')) return false;
    if (++depth_ > kMaxDepth) return false;
    Blanks();
    if (Eat(']')) return --depth_, true;
    for (;;) {
      if (!Value()) return false;
      Blanks();
      if (Eat(']')) return --depth_, true;
      if (!Eat(',')) return false;
    }
  }

  bool Value() {
    Blanks();
    // Anything that does not start a container, string or literal is tried as a number, which
    // rejects it at once if it does not start with a minus or digit.
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return Object();
      case '[':
        return Array();
      case '"':
        return String();
      case 't':
        // Only the word itself is matched; "trueX" passes here and then fails at the caller's next
        // delimiter check.
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  const char* p_;
  const char* end_;
  int depth_ = 0;
};

bool InRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

size_t Utf8SequenceLength(const unsigned char* p, size_t available) {
  if (available == 0) return 0;
  const unsigned char c = p[0];
  // The range of the first continuation byte depends on the lead byte; it
  // excludes overlong forms, surrogates and code points past U+10FFFF.
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and continuation bytes used as leads, fall to the
  // final else and give 0; after 0xE0, for example, a second byte of 0x9F fails.
  if (InRange(c, 0xC2, 0xDF)) {
    length = 2;
  } else if (c == 0xE0) {
    length = 3, lo = 0xA0;
  } else if (InRange(c, 0xE1, 0xEC) || InRange(c, 0xEE, 0xEF)) {
    length = 3;
  } else if (c == 0xED) {
    length = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    length = 4, lo = 0x90;
  } else if (InRange(c, 0xF1, 0xF3)) {
    length = 4;
  } else if (c == 0xF4) {
    length = 4, hi = 0x8F;
  } else {
    return 0;
  }
  // Only the second byte has the narrowed range; the third and fourth bytes only need to be
  // continuation bytes.
  if (available < length || !InRange(p[1], lo, hi)) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (!InRange(p[k], 0x80, 0xBF)) return 0;
  }
  return length;
}

bool IsJsonObject(const std::string& text) {
  Checker checker(text);
  // Object starts without skipping blanks, so leading whitespace fails, while AtEnd lets trailing
  // whitespace pass.
  return checker.Object() && checker.AtEnd();
}

}  // namespace collect
