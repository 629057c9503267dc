/*
 * Reads settings from JSON text or from a parsed JSON value, and writes them back as JSON text.
 * The shape is described once, by key tables and read templates that run over either of two
 * sources with the same methods: TextSource parses as it goes, ValueSource walks a finished tree.
 * A reader peeks at the kind of the next value and then takes, enters or skips it, which keeps the
 * source in step with the tables. A refusal is thrown from any depth and becomes an error value in
 * read_whole. Writing builds an ordered JSON object with the same keys and dumps it.
 */
#include "settings/document.hpp"

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/utf8.hpp"

namespace settings {

namespace {

using json = nlohmann::json;

// A refusal deep inside a reader. It never leaves this file: the public readers turn it into
// an error value. Throwing keeps the recursive readers free of error plumbing at every step.
struct Refused {
  // Complete as thrown: TextSource has already added the line and column, ValueSource has no
  // position to add.
  std::string message;
};

// Text and value readers stop at this nesting depth, so a hostile file cannot exhaust the stack.
constexpr int MAX_DEPTH = 128;

// What peek announces. The kind decides which take or begin method may be called next.
enum class Kind { Null, Bool, Number, String, Array, Object };

// `form` tells which of the three values counts. Zero is Unsigned even when the text says -0, so
// Negative means below zero.
struct Number {
  enum class Form { Unsigned, Negative, Float } form = Form::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

// Shortest text that reads back as the same double, always with a fraction or an exponent
// ("90.0", "1e300"), as a reader of the file would write the number.
std::string float_text(double d) {
  // JSON text cannot give these two, but a parsed value built in memory can hold them and end up
  // in a message.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // The shortest form of a double has at most 24 characters, so the buffer cannot run out and `ec`
  // needs no test.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, end);
  auto e = text.find('e');
  if (e == std::string::npos) {
    // 90 comes out of to_chars as "90"; the added ".0" keeps it from looking like an integer in a
    // message.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool minus = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    minus = exponent[0] == '-';
    // to_chars writes a sign and at least two exponent digits: "1e+300" becomes "1e300" and
    // "1e-07" becomes "1e-7".
    exponent.erase(0, 1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + (minus ? "-" : "") + exponent;
}

std::string number_found(const Number& n) {
  switch (n.form) {
    case Number::Form::Unsigned:
      return "integer `" + std::to_string(n.unsigned_value) + "`";
    case Number::Form::Negative:
      return "integer `" + std::to_string(n.negative_value) + "`";
    case Number::Form::Float:
      return "floating point `" + float_text(n.float_value) + "`";
  }
  return "integer";
}

// A string as the messages quote it: in quotation marks, with quotes, backslashes and control
// characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string string_found(std::string_view s) { return "string " + quoted(s); }

// ------------------------------------------------------------------------------------------
// The text source: walks JSON text in order and checks its syntax as it goes.

class TextSource {
 public:
  // Keeps a view, not a copy, so the text must outlive the source. The position only moves
  // forward, and after a failure the source is not used again.
  explicit TextSource(std::string_view text) : text_(text) {}

  // Consumes white space but not the value. The take methods rely on this: they read text_[pos_]
  // at once, so a peek that found their kind must come first.
  Kind peek() {
    white();
    if (at_end()) fail("EOF while parsing a value");
    switch (text_[pos_]) {
      case 'n':
        return Kind::Null;
      case 't':
      case 'f':
        return Kind::Bool;
      case '"':
        return Kind::String;
      case '[':
        return Kind::Array;
      case '{':
        return Kind::Object;
      default:
        if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
        // Taking the offending byte first makes the reported column point at it; the other
        // failures on a wrong byte do the same.
        take();
        fail("expected value");
    }
  }

  void take_null() { literal("null"); }

  bool take_bool() {
    if (text_[pos_] == 't') {
      literal("true");
      return true;
    }
    literal("false");
    return false;
  }

  Number take_number() {
    // The token is first walked by the JSON grammar and converted afterwards, because from_chars
    // alone would accept forms such as "01" that JSON forbids.
    std::size_t start = pos_;
    bool integer = true;
    if (text_[pos_] == '-') take();
    if (at_end()) fail("EOF while parsing a value");
    if (text_[pos_] == '0') {
      take();
      // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the 1.
      if (!at_end() && is_digit(text_[pos_])) {
        take();
        fail("invalid number");
      }
    } else if (is_digit(text_[pos_])) {
      while (!at_end() && is_digit(text_[pos_])) take();
    } else {
      take();
      fail("invalid number");
    }
    if (!at_end() && text_[pos_] == '.') {
      // A fraction or exponent makes the number a Float whatever its value, so 1.0 and 1e2 are
      // later refused where an unsigned integer is wanted.
      integer = false;
      take();
      digits();
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integer = false;
      take();
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) take();
      digits();
    }
    std::string_view token = text_.substr(start, pos_ - start);
    Number n;
    if (integer) {
      if (token[0] == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(token.data(), token.data() + token.size(), v);
        if (r.ec == std::errc()) {
          // "-0" lands here with v == 0 and counts as the unsigned integer 0.
          n.form = v == 0 ? Number::Form::Unsigned : Number::Form::Negative;
          n.negative_value = v;
          n.unsigned_value = 0;
          return n;
        }
      } else {
        // 18446744073709551615 still fits. One more makes from_chars report an error, and the
        // number goes on to the floating point reading below.
        std::uint64_t v = 0;
        auto r = std::from_chars(token.data(), token.data() + token.size(), v);
        if (r.ec == std::errc()) {
          n.form = Number::Form::Unsigned;
          n.unsigned_value = v;
          return n;
        }
      }
      // Too large for a 64-bit integer: read as a floating point number.
    }
    double d = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), d);
    // 1e400, for instance, has the right syntax but no finite double, so it is refused instead of
    // becoming infinity.
    if (r.ec != std::errc() || std::isinf(d)) fail("number out of range");
    n.form = Number::Form::Float;
    n.float_value = d;
    return n;
  }

  // Gives the text with its escapes resolved. Bytes from 0x80 up are copied as they are; read_text
  // has checked the encoding before the source sees them.
  std::string take_string() {
    take();  // the opening quotation mark
    std::string out;
    while (true) {
      if (at_end()) fail("EOF while parsing a string");
      char c = take();
      if (c == '"') return out;
      // The cast matters where char is signed: a byte of a UTF-8 character would otherwise be
      // negative and count as a control character.
      if (static_cast<unsigned char>(c) < 0x20)
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) fail("EOF while parsing a string");
      char e = take();
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = hex4();
          // A code point beyond 0xFFFF is written as two escapes, the leading half first, so a
          // trailing half met here has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (at_end()) fail("EOF while parsing a string");
            if (text_[pos_] != '\\') {
              take();
              fail("lone leading surrogate in hex escape");
            }
            take();
            if (at_end()) fail("EOF while parsing a string");
            if (take() != 'u') fail("lone leading surrogate in hex escape");
            std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail("invalid escape");
      }
    }
  }

  // Reads a scalar whole, or just the opening bracket of a container, so that the message can
  // quote it and the position lies behind it. A scalar that is itself malformed is reported as
  // that syntax error instead: "tru" ends as an EOF message.
  [[noreturn]] void fail_found(std::string_view wanted) {
    std::string found;
    switch (peek()) {
      case Kind::Null:
        take_null();
        found = "null";
        break;
      case Kind::Bool:
        found = take_bool() ? "boolean `true`" : "boolean `false`";
        break;
      case Kind::Number:
        found = number_found(take_number());
        break;
      case Kind::String:
        found = string_found(take_string());
        break;
      case Kind::Array:
        take();
        found = "sequence";
        break;
      case Kind::Object:
        take();
        found = "map";
        break;
    }
    fail("invalid type: " + found + ", expected " + std::string(wanted));
  }

  // The position is that of the last byte taken, so callers decide by what they have consumed
  // where the message points.
  [[noreturn]] void fail(const std::string& message) {
    throw Refused{message + " at line " + std::to_string(line_) + " column " + std::to_string(column_)};
  }

  // Uses the place kept by key_and_colon, since the colon and white space are already consumed. It
  // must be called before another key is read. A second "image" in {"image":{},"image":{}} is
  // reported at column 19, its closing quotation mark.
  [[noreturn]] void fail_at_key(const std::string& message) {
    throw Refused{message + " at line " + std::to_string(key_line_) + " column " + std::to_string(key_column_)};
  }

  // Opens a level that next_key closes when it returns nothing, so a caller has to go on until
  // then.
  void begin_object() {
    take();
    enter();
  }

  // Steps past the separator to the next member of the object or array being read; false at
  // its closing bracket.
  bool next_member(char close, const char* eof_text, const char* separator_text) {
    white();
    if (at_end()) fail(eof_text);
    if (text_[pos_] == close) {
      take();
      leave();
      return false;
    }
    // The first member has no comma before it. A stray one, as in "[,1]", is left for the value or
    // key reader to refuse.
    if (!first_.back()) {
      if (text_[pos_] != ',') {
        take();
        fail(separator_text);
      }
      take();
      white();
      if (at_end()) fail(eof_text);
      // After a comma another member has to follow: "[1,]" stops here, while "[]" was already
      // accepted above.
      if (text_[pos_] == close) {
        take();
        fail("trailing comma");
      }
    }
    first_.back() = false;
    return true;
  }

  std::optional<std::string> next_key() {
    if (!next_member('}', "EOF while parsing an object", "expected `,` or `}`")) return std::nullopt;
    // Returns with the colon consumed. The caller must take or skip the value before asking for
    // the next key.
    return key_and_colon();
  }

  void begin_array() {
    take();
    enter();
  }

  bool next_element() { return next_member(']', "EOF while parsing a list", "expected `,` or `]`"); }

  // An array holds more values than its table has places.
  [[noreturn]] void fail_too_long() {
    // Called after next_element said yes, so a byte is there to take and the message points at the
    // start of the surplus value.
    white();
    take();
    fail("trailing characters");
  }

  // Consumes one whole value with the same checks as a wanted one, so a syntax error under an
  // unknown key still refuses the document. Nested containers go through enter and count towards
  // the depth limit.
  void skip() {
    switch (peek()) {
      case Kind::Null:
        take_null();
        break;
      case Kind::Bool:
        take_bool();
        break;
      case Kind::Number:
        take_number();
        break;
      case Kind::String:
        take_string();
        break;
      case Kind::Array:
        begin_array();
        while (next_element()) skip();
        break;
      case Kind::Object:
        begin_object();
        while (next_key()) skip();
        break;
    }
  }

  // The one-key object form of an enumeration: gives the key, the value is next.
  std::string enum_object_key() {
    // Opens no level: read_enum accepts only null as the value, so nothing can nest below it.
    take();
    white();
    if (at_end()) fail("EOF while parsing an object");
    if (text_[pos_] == '}') {
      take();
      fail("expected value");
    }
    return key_and_colon();
  }

  void enum_object_end() {
    white();
    if (at_end()) fail("EOF while parsing an object");
    // Just white space may stand before the bracket, so a second member such as
    // {"png":null,"jpeg":null} is refused at its comma.
    take();
    if (text_[pos_ - 1] != '}') fail("expected value");
  }

  [[noreturn]] void fail_enum_kind() {
    // read_enum has already peeked, so a byte is there to take.
    white();
    take();
    fail("expected value");
  }

  void finish() {
    // White space after the document is fine; "{} x" is refused although its object was read
    // completely.
    white();
    if (!at_end()) {
      take();
      fail("trailing characters");
    }
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Takes one byte; the column counts the first byte of each character.
  char take() {
    // There is no bounds test here, so callers check at_end first or have already looked at the
    // byte.
    char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;
    }
    return c;
  }

  void white() {
    while (!at_end()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      take();
    }
  }

  // Stops at the first wrong letter: "nulx" fails at column 4. What follows the word is not
  // examined, so in "nullx" the x is left for the next step to refuse.
  void literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) fail("EOF while parsing a value");
      if (take() != expected) fail("expected ident");
    }
  }

  // At least one digit is required, which refuses "1." and "1e+".
  void digits() {
    if (at_end()) fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) {
      take();
      fail("invalid number");
    }
    while (!at_end() && is_digit(text_[pos_])) take();
  }

  std::uint32_t hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail("EOF while parsing a string");
      char c = take();
      // Each digit makes room for four bits: "00e9" runs through 0, 0, 0xE and ends as 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        fail("invalid escape");
      }
    }
    return v;
  }

  // The first byte holds the length mark and the top bits, the others six bits each: 0x20AC gives
  // E2 82 AC. take_string has joined or refused surrogate halves before, so none arrive here.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string key_and_colon() {
    if (at_end()) fail("EOF while parsing an object");
    if (text_[pos_] != '"') {
      take();
      fail("key must be a string");
    }
    std::string key = take_string();
    // Kept before the colon is consumed, so that fail_at_key can point at the key's end.
    key_line_ = line_;
    key_column_ = column_;
    white();
    if (at_end()) fail("EOF while parsing an object");
    if (take() != ':') fail("expected `:`");
    return key;
  }

  void enter() {
    // The test runs before the push, so 128 open levels are allowed and the 129th is refused.
    if (first_.size() >= MAX_DEPTH) fail("recursion limit exceeded");
    first_.push_back(true);
  }
  // Reached at a proper closing bracket only. A failure abandons the source, so its open levels
  // need no unwinding.
  void leave() { first_.pop_back(); }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Lines count from 1. The column is the number of characters taken on the line so far, thus 0
  // before the first.
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::size_t key_line_ = 1;
  std::size_t key_column_ = 0;
  std::vector<bool> first_;  // per open array or object: no member read yet
};

// ------------------------------------------------------------------------------------------
// The value source: walks an already parsed value; objects in ascending byte order of keys.

class ValueSource {
 public:
  // Keeps a pointer into the caller's tree, which must stay alive and unchanged while it is read.
  // `next_` is the value to be read; taking it does not move on, next_key and next_element do.
  explicit ValueSource(const json& value) : next_(&value) {}

  Kind peek() {
    switch (next_->type()) {
      case json::value_t::null:
        return Kind::Null;
      case json::value_t::boolean:
        return Kind::Bool;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float:
        return Kind::Number;
      case json::value_t::string:
        return Kind::String;
      case json::value_t::array:
        return Kind::Array;
      case json::value_t::object:
        return Kind::Object;
      default:
        // Covers the kinds that JSON text cannot express, such as binary data; fail throws, so
        // nothing is returned from here.
        fail("invalid type: binary data, expected a JSON value");
    }
  }

  void take_null() {}
  // A peek must have found the kind first: get throws the library's own error on a mismatch, and
  // read_whole catches Refused alone.
  bool take_bool() { return next_->get<bool>(); }
  std::string take_string() { return next_->get<std::string>(); }

  Number take_number() {
    Number n;
    // is_number_integer is true for unsigned numbers as well, so the unsigned test has to come
    // first or values above the signed range would be misread.
    if (next_->is_number_unsigned()) {
      n.unsigned_value = next_->get<std::uint64_t>();
    } else if (next_->is_number_integer()) {
      auto v = next_->get<std::int64_t>();
      // A json built from a signed 5 is stored as a signed integer. It is turned into the Unsigned
      // form, so it reads the same as a 5 from text.
      if (v < 0) {
        n.form = Number::Form::Negative;
        n.negative_value = v;
      } else {
        n.unsigned_value = static_cast<std::uint64_t>(v);
      }
    } else {
      n.form = Number::Form::Float;
      n.float_value = next_->get<double>();
    }
    return n;
  }

  // Gives the same wording as the text source without a position. Nothing has to be consumed,
  // since the tree is already parsed.
  [[noreturn]] void fail_found(std::string_view wanted) {
    std::string found;
    switch (peek()) {
      case Kind::Null:
        found = "null";
        break;
      case Kind::Bool:
        found = take_bool() ? "boolean `true`" : "boolean `false`";
        break;
      case Kind::Number:
        found = number_found(take_number());
        break;
      case Kind::String:
        found = string_found(take_string());
        break;
      case Kind::Array:
        found = "sequence";
        break;
      case Kind::Object:
        found = "map";
        break;
    }
    fail("invalid type: " + found + ", expected " + std::string(wanted));
  }

  [[noreturn]] void fail(const std::string& message) { throw Refused{message}; }
  // The tree keeps no positions, so this equals fail; it exists because the shared readers call it
  // on both sources.
  [[noreturn]] void fail_at_key(const std::string& message) { throw Refused{message}; }

  void begin_object() { enter(); }

  std::optional<std::string> next_key() {
    auto& f = stack_.back();
    if (f.it == f.container->end()) {
      // Dropping the frame brings the enclosing container back to the top, where its iterator
      // already stands behind this one.
      stack_.pop_back();
      return std::nullopt;
    }
    std::string key = f.it.key();
    next_ = &f.it.value();
    // Moves on before the value is read. `next_` still points at the value, and a nested container
    // pushes its own frame without disturbing this one.
    ++f.it;
    return key;
  }

  void begin_array() { enter(); }

  bool next_element() {
    auto& f = stack_.back();
    if (f.it == f.container->end()) {
      stack_.pop_back();
      return false;
    }
    next_ = &*f.it;
    ++f.it;
    return true;
  }

  [[noreturn]] void fail_too_long() {
    // The whole length is known here, so it is given instead of a place. The array's frame is
    // still on top, because next_element drops it only at the end.
    fail("invalid length " + std::to_string(stack_.back().container->size()) + ", expected fewer elements in array");
  }

  // The iterator has already passed the value, so ignoring it takes no work.
  void skip() {}

  std::string enum_object_key() {
    // Refuses both an empty object and one with several keys, which is why enum_object_end has
    // nothing left to check.
    if (next_->size() != 1) fail("invalid value: map, expected map with a single key");
    auto it = next_->begin();
    std::string key = it.key();
    next_ = &it.value();
    return key;
  }

  void enum_object_end() {}

  [[noreturn]] void fail_enum_kind() { fail_found("string or map"); }

  void finish() {}

 private:
  // One open container and the member to be read next; the iterator belongs to that container.
  struct Frame {
    const json* container;
    json::const_iterator it;
  };

  void enter() {
    // The same limit as for text, though here it counts only containers the readers enter, since
    // skipped values are not walked.
    if (stack_.size() >= MAX_DEPTH) fail("recursion limit exceeded");
    stack_.push_back(Frame{next_, next_->begin()});
  }

  const json* next_;
  std::vector<Frame> stack_;
};

// ------------------------------------------------------------------------------------------
// The document's shape, written once for both sources.

constexpr std::array<std::string_view, 3> AFTER_CAPTURE_NAMES = {"preview", "edit", "nothing"};
// The place in each of these tables is the enumerator's number: read_enum casts the index to the
// enumeration and value_name indexes by it. Reordering one side alone would swap meanings without
// an error.
constexpr std::array<std::string_view, 3> AFTER_RECORDING_NAMES = {"player", "bar", "nothing"};
constexpr std::array<std::string_view, 2> IMAGE_FORMAT_NAMES = {"png", "jpeg"};
constexpr std::array<std::string_view, 3> COVER_STYLE_NAMES = {"blur", "pixelate", "redact"};
constexpr std::array<std::string_view, 3> PROVIDER_NAMES = {"r2", "s3", "b2"};

// Lists the accepted names for a message: two give "`png` or `jpeg`", three give "one of `r2`,
// `s3`, `b2`".
template <std::size_t N>
std::string expected_variants(const std::array<std::string_view, N>& names) {
  if constexpr (N == 2) {
    return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) out += ", ";
      out += "`" + std::string(names[i]) + "`";
    }
    return out;
  }
}

// Accepts a name as a string, "png", or as the single key of an object with null behind it,
// {"png": null}. Names are compared byte for byte, so "PNG" is unknown.
template <class E, class Src, std::size_t N>
E read_enum(Src& s, const std::array<std::string_view, N>& names) {
  auto index_of = [&](const std::string& text) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == text) return i;
    }
    return std::nullopt;
  };
  auto unknown = [&](const std::string& text) {
    return "unknown variant `" + text + "`, expected " + expected_variants(names);
  };
  Kind kind = s.peek();
  if (kind == Kind::String) {
    std::string text = s.take_string();
    auto i = index_of(text);
    if (!i) s.fail(unknown(text));
    return static_cast<E>(*i);
  }
  if (kind == Kind::Object) {
    std::string key = s.enum_object_key();
    auto i = index_of(key);
    // The key is judged before its value is looked at, while the kept key position still belongs
    // to it.
    if (!i) s.fail_at_key(unknown(key));
    if (s.peek() != Kind::Null) s.fail_found("null");
    s.take_null();
    s.enum_object_end();
    return static_cast<E>(*i);
  }
  s.fail_enum_kind();
}

// No conversion takes place: 1 and "true" are refused.
template <class Src>
bool read_bool(Src& s) {
  if (s.peek() != Kind::Bool) s.fail_found("a boolean");
  return s.take_bool();
}

template <class Src>
std::string read_string(Src& s) {
  if (s.peek() != Kind::String) s.fail_found("a string");
  return s.take_string();
}

// Takes whole numbers within the range of U. Anything written as a floating point number is
// refused, even 5.0.
template <class U, class Src>
U read_unsigned(Src& s) {
  constexpr const char* name = sizeof(U) == 1 ? "u8" : "u32";
  if (s.peek() != Kind::Number) s.fail_found(name);
  Number n = s.take_number();
  if (n.form == Number::Form::Float) {
    s.fail("invalid type: floating point `" + float_text(n.float_value) + "`, expected " + name);
  }
  if (n.form == Number::Form::Negative) {
    s.fail("invalid value: integer `" + std::to_string(n.negative_value) + "`, expected " + name);
  }
  // Compared as 64 bits before the cast; otherwise 300 would become 44 in a u8 instead of being
  // refused.
  if (n.unsigned_value > std::numeric_limits<U>::max()) {
    s.fail("invalid value: integer `" + std::to_string(n.unsigned_value) + "`, expected " + name);
  }
  return static_cast<U>(n.unsigned_value);
}

// Builds a fresh list, so a list that was read replaces the old one and is never appended to it.
// The element reader must consume exactly one value.
template <class T, class Src, class ReadElement>
std::vector<T> read_list(Src& s, ReadElement read_element) {
  if (s.peek() != Kind::Array) s.fail_found("a sequence");
  std::vector<T> out;
  s.begin_array();
  while (s.next_element()) out.push_back(read_element(s));
  return out;
}

// With Optional an absent key keeps what the target already holds; with Required it refuses the
// section.
enum class Keys { Optional, Required };

// Reads a section as an object (keys in any order, unknown ones skipped) or as an array of its
// values in table order. `read_key` reads the value of the key with the given index.
template <class T, class Src, std::size_t N>
void read_struct(Src& s, T& out, std::string_view name, const std::array<std::string_view, N>& keys,
                 void (*read_key)(Src&, T&, std::size_t), Keys required) {
  Kind kind = s.peek();
  if (kind == Kind::Object) {
    s.begin_object();
    // Marks the table places already read, both to refuse a repeated key and to find missing ones.
    std::bitset<N> seen;
    while (auto key = s.next_key()) {
      std::optional<std::size_t> index;
      for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == *key) index = i;
      }
      if (!index) {
        // The value has to be consumed even though it is not wanted; the text source would
        // otherwise look for a comma where the value begins. Unknown keys are not marked as seen,
        // so they may repeat.
        s.skip();
        continue;
      }
      // Refused before the value is read, so a second value never overwrites the first.
      if (seen[*index]) s.fail_at_key("duplicate field `" + *key + "`");
      seen.set(*index);
      read_key(s, out, *index);
    }
    if (required == Keys::Required) {
      // Runs after the closing bracket, as keys come in any order. The first missing one in table
      // order is named.
      for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i]) s.fail("missing field `" + std::string(keys[i]) + "`");
      }
    }
    return;
  }
  if (kind == Kind::Array) {
    s.begin_array();
    std::size_t count = 0;
    while (s.next_element()) {
      // Tested before the read, so read_key gets an index below N. For Updates, with two keys, a
      // third value stops here.
      if (count == N) s.fail_too_long();
      read_key(s, out, count);
      ++count;
    }
    // A short array is fine for optional keys: [true] as updates sets check_automatically and
    // leaves the other as it was.
    if (required == Keys::Required && count < N) {
      s.fail("invalid length " + std::to_string(count) + ", expected struct " + std::string(name) + " with " +
             std::to_string(N) + " elements");
    }
    return;
  }
  s.fail_found("struct " + std::string(name));
}

// The order is part of the format: a place here is the case number in read_general_key and the
// place of the value when the section is an array. Inserting a key in the middle would shift the
// meaning of such arrays.
constexpr std::array<std::string_view, 16> GENERAL_KEYS = {"after_capture",
                                                           "save_folder",
                                                           "launch_at_login",
                                                           "play_sound",
                                                           "show_cursor",
                                                           "record_cursor",
                                                           "record_system_audio",
                                                           "capture_delay_seconds",
                                                           "record_microphone",
                                                           "microphone_device",
                                                           "reduce_microphone_noise",
                                                           "after_recording",
                                                           "record_countdown_seconds",
                                                           "record_clicks",
                                                           "upload_recordings",
                                                           "help_improve"};

// `i` is a place in GENERAL_KEYS. Each case reads exactly one value and assigns it only after the
// read succeeded, since a refusal throws first.
template <class Src>
void read_general_key(Src& s, General& g, std::size_t i) {
  switch (i) {
    case 0:
      g.after_capture = read_enum<AfterCapture>(s, AFTER_CAPTURE_NAMES);
      break;
    case 1:
      g.save_folder = read_string(s);
      break;
    case 2:
      g.launch_at_login = read_bool(s);
      break;
    case 3:
      g.play_sound = read_bool(s);
      break;
    case 4:
      g.show_cursor = read_bool(s);
      break;
    case 5:
      g.record_cursor = read_bool(s);
      break;
    case 6:
      g.record_system_audio = read_bool(s);
      break;
    case 7:
      g.capture_delay_seconds = read_unsigned<std::uint32_t>(s);
      break;
    case 8:
      g.record_microphone = read_bool(s);
      break;
    case 9:
      g.microphone_device = read_string(s);
      break;
    case 10:
      g.reduce_microphone_noise = read_bool(s);
      break;
    case 11:
      g.after_recording = read_enum<AfterRecording>(s, AFTER_RECORDING_NAMES);
      break;
    case 12:
      g.record_countdown_seconds = read_unsigned<std::uint32_t>(s);
      break;
    case 13:
      g.record_clicks = read_bool(s);
      break;
    case 14:
      g.upload_recordings = read_bool(s);
      break;
    case 15:
      g.help_improve = read_bool(s);
      break;
  }
}

// Places match the cases of read_image_key, as with the general keys.
constexpr std::array<std::string_view, 9> IMAGE_KEYS = {"format",           "jpeg_quality",         "filename_template",
                                                        "retina_downscale", "default_stroke_width", "cover_style",
                                                        "recent_inks",      "private_on_open",      "search_words"};

template <class Src>
void read_image_key(Src& s, Image& m, std::size_t i) {
  switch (i) {
    case 0:
      m.format = read_enum<ImageFormat>(s, IMAGE_FORMAT_NAMES);
      break;
    case 1:
      m.jpeg_quality = read_unsigned<std::uint8_t>(s);
      break;
    case 2:
      m.filename_template = read_string(s);
      break;
    case 3:
      m.retina_downscale = read_bool(s);
      break;
    case 4:
      m.default_stroke_width = read_unsigned<std::uint8_t>(s);
      break;
    case 5:
      m.cover_style = read_enum<CoverStyle>(s, COVER_STYLE_NAMES);
      break;
    case 6:
      m.recent_inks = read_list<std::string>(s, [](Src& e) { return read_string(e); });
      break;
    case 7:
      m.private_on_open = read_bool(s);
      break;
    case 8:
      m.search_words = read_bool(s);
      break;
  }
}

constexpr std::array<std::string_view, 6> HOTKEY_KEYS = {"capture_area",    "record_area",      "capture_fullscreen",
                                                         "capture_delayed", "capture_previous", "capture_text"};

template <class Src>
void read_hotkeys_key(Src& s, Hotkeys& h, std::size_t i) {
  // The pointers stand in the order of HOTKEY_KEYS; a mismatch would bind one shortcut's text to
  // another action.
  std::string* fields[] = {&h.capture_area,    &h.record_area,      &h.capture_fullscreen,
                           &h.capture_delayed, &h.capture_previous, &h.capture_text};
  *fields[i] = read_string(s);
}

// Two keys only, so read_updates_key treats any index but 0 as the second; a third key would need
// a real case distinction there.
constexpr std::array<std::string_view, 2> UPDATES_KEYS = {"check_automatically", "install_automatically"};

template <class Src>
void read_updates_key(Src& s, Updates& u, std::size_t i) {
  (i == 0 ? u.check_automatically : u.install_automatically) = read_bool(s);
}

// All six are needed wherever a storage configuration appears: an empty object is refused for its
// missing `provider`.
constexpr std::array<std::string_view, 6> STORAGE_KEYS = {"provider",   "account_id",      "bucket",
                                                          "access_key", "public_base_url", "auto_upload"};

template <class Src>
void read_storage_key(Src& s, StorageConfig& c, std::size_t i) {
  switch (i) {
    case 0:
      c.provider = read_enum<Provider>(s, PROVIDER_NAMES);
      break;
    case 1:
      c.account_id = read_string(s);
      break;
    case 2:
      c.bucket = read_string(s);
      break;
    case 3:
      c.access_key = read_string(s);
      break;
    case 4:
      c.public_base_url = read_string(s);
      break;
    case 5:
      c.auto_upload = read_bool(s);
      break;
  }
}

// Fills a new configuration and returns it only when complete, so values from an earlier one
// cannot mix in.
template <class Src>
StorageConfig read_storage(Src& s) {
  StorageConfig c;
  read_struct(s, c, "StorageConfig", STORAGE_KEYS, &read_storage_key<Src>, Keys::Required);
  return c;
}

// Places match the cases of read_settings_key. A whole section may be absent and then keeps its
// defaults.
constexpr std::array<std::string_view, 6> SETTINGS_KEYS = {"general", "image",      "hotkeys",
                                                           "storage", "remembered", "updates"};

template <class Src>
void read_settings_key(Src& s, Settings& d, std::size_t i) {
  switch (i) {
    case 0:
      // Sections with optional keys are read into the document in place, so
      // {"general":{"play_sound":false}} changes that one field and leaves the rest.
      read_struct(s, d.general, "General", GENERAL_KEYS, &read_general_key<Src>, Keys::Optional);
      break;
    case 1:
      read_struct(s, d.image, "Image", IMAGE_KEYS, &read_image_key<Src>, Keys::Optional);
      break;
    case 2:
      read_struct(s, d.hotkeys, "Hotkeys", HOTKEY_KEYS, &read_hotkeys_key<Src>, Keys::Optional);
      break;
    case 3:
      // Leaving out "storage" is allowed, but once present it must be complete, as must each entry
      // of "remembered".
      d.storage = read_storage(s);
      break;
    case 4:
      d.remembered = read_list<StorageConfig>(s, [](Src& e) { return read_storage(e); });
      break;
    case 5:
      read_struct(s, d.updates, "Updates", UPDATES_KEYS, &read_updates_key<Src>, Keys::Optional);
      break;
  }
}

// The border between throwing and error values: a Refused from any depth ends here and the
// half-read result is dropped. Other exceptions, such as running out of memory, pass through.
template <class Src, class Read>
auto read_whole(Src& s, Read read) -> std::expected<decltype(read(s)), std::string> {
  try {
    auto out = read(s);
    // Part of the guarded block because trailing text is a refusal too; it runs after the read,
    // when the source stands behind the document.
    s.finish();
    return out;
  } catch (const Refused& r) {
    // The message may quote the text, which a caller need not have checked for UTF-8.
    return std::unexpected(utf8::lossy(r.message));
  }
}

// Starts from a default Settings, so "{}" and "[]" both give the defaults.
template <class Src>
Settings read_document(Src& s) {
  Settings d;
  read_struct(s, d, "Settings", SETTINGS_KEYS, &read_settings_key<Src>, Keys::Optional);
  return d;
}

}  // namespace

// These index without a bounds test, so the value must be one of the table's. The view points at
// static text and stays valid.
std::string_view value_name(AfterCapture v) { return AFTER_CAPTURE_NAMES[static_cast<std::size_t>(v)]; }
std::string_view value_name(AfterRecording v) { return AFTER_RECORDING_NAMES[static_cast<std::size_t>(v)]; }
std::string_view value_name(ImageFormat v) { return IMAGE_FORMAT_NAMES[static_cast<std::size_t>(v)]; }
std::string_view value_name(CoverStyle v) { return COVER_STYLE_NAMES[static_cast<std::size_t>(v)]; }

std::expected<Settings, std::string> read_text(std::string_view text) {
  // A document that could not be written back is not read either.
  if (!utf8::valid(text)) return std::unexpected(std::string("the text is not valid UTF-8"));
  // The source only borrows `text` for this call; the strings in the result are copies.
  TextSource s(text);
  return read_whole(s, [](TextSource& src) { return read_document(src); });
}

// Follows the same tables as read_text, but its messages have no line and column.
std::expected<Settings, std::string> read_value(const nlohmann::json& value) {
  ValueSource s(value);
  return read_whole(s, [](ValueSource& src) { return read_document(src); });
}

// Reads one enumeration without a document around it, by the rules a settings file follows,
// including the one-key object form.
std::expected<CoverStyle, std::string> read_cover_style(const nlohmann::json& value) {
  ValueSource s(value);
  return read_whole(s, [](ValueSource& src) { return read_enum<CoverStyle>(src, COVER_STYLE_NAMES); });
}

std::expected<Provider, std::string> read_provider(const nlohmann::json& value) {
  ValueSource s(value);
  return read_whole(s, [](ValueSource& src) { return read_enum<Provider>(src, PROVIDER_NAMES); });
}

// Unlike a section with optional keys, this needs all six values; there are no defaults to fall
// back on.
std::expected<StorageConfig, std::string> read_storage_config(const nlohmann::json& value) {
  ValueSource s(value);
  return read_whole(s, [](ValueSource& src) { return read_storage(src); });
}

// The ordered object keeps the keys as inserted, here in the order of STORAGE_KEYS. A key left out
// would make read_storage refuse the result.
nlohmann::ordered_json to_json(const StorageConfig& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The text has to be one of PROVIDER_NAMES, or reading the configuration back fails.
  j["provider"] = provider_id(c.provider);
  j["account_id"] = c.account_id;
  j["bucket"] = c.bucket;
  j["access_key"] = c.access_key;
  j["public_base_url"] = c.public_base_url;
  j["auto_upload"] = c.auto_upload;
  return j;
}

// Writes each key of the tables, defaults included. A new setting needs its table entry, its case
// in the reader and its line here; without the last it would fall back to its default at the next
// read.
nlohmann::ordered_json to_json(const Settings& d) {
  using oj = nlohmann::ordered_json;
  oj general = oj::object();
  const General& g = d.general;
  general["after_capture"] = value_name(g.after_capture);
  general["save_folder"] = g.save_folder;
  general["launch_at_login"] = g.launch_at_login;
  general["play_sound"] = g.play_sound;
  general["show_cursor"] = g.show_cursor;
  general["record_cursor"] = g.record_cursor;
  general["record_system_audio"] = g.record_system_audio;
  general["capture_delay_seconds"] = g.capture_delay_seconds;
  general["record_microphone"] = g.record_microphone;
  general["microphone_device"] = g.microphone_device;
  general["reduce_microphone_noise"] = g.reduce_microphone_noise;
  general["after_recording"] = value_name(g.after_recording);
  general["record_countdown_seconds"] = g.record_countdown_seconds;
  general["record_clicks"] = g.record_clicks;
  general["upload_recordings"] = g.upload_recordings;
  general["help_improve"] = g.help_improve;

  oj image = oj::object();
  const Image& m = d.image;
  image["format"] = value_name(m.format);
  image["jpeg_quality"] = static_cast<unsigned>(m.jpeg_quality);
  image["filename_template"] = m.filename_template;
  image["retina_downscale"] = m.retina_downscale;
  image["default_stroke_width"] = static_cast<unsigned>(m.default_stroke_width);
  image["cover_style"] = value_name(m.cover_style);
  // Set before the loop so that an empty list is written as []; otherwise the key would be missing
  // and reading would give the default list.
  image["recent_inks"] = oj::array();
  for (const auto& ink : m.recent_inks) image["recent_inks"].push_back(ink);
  image["private_on_open"] = m.private_on_open;
  image["search_words"] = m.search_words;

  oj hotkeys = oj::object();
  const Hotkeys& h = d.hotkeys;
  hotkeys["capture_area"] = h.capture_area;
  hotkeys["record_area"] = h.record_area;
  hotkeys["capture_fullscreen"] = h.capture_fullscreen;
  hotkeys["capture_delayed"] = h.capture_delayed;
  hotkeys["capture_previous"] = h.capture_previous;
  hotkeys["capture_text"] = h.capture_text;

  // Starts as an array for the same reason: no remembered configurations are written as [], not
  // null.
  oj remembered = oj::array();
  for (const auto& c : d.remembered) remembered.push_back(to_json(c));

  oj updates = oj::object();
  updates["check_automatically"] = d.updates.check_automatically;
  updates["install_automatically"] = d.updates.install_automatically;

  oj j = oj::object();
  // The sections are moved because they are not used again; the order of these lines is the order
  // in the text.
  j["general"] = std::move(general);
  j["image"] = std::move(image);
  j["hotkeys"] = std::move(hotkeys);
  j["storage"] = to_json(d.storage);
  j["remembered"] = std::move(remembered);
  j["updates"] = std::move(updates);
  return j;
}

namespace {
// Shared by both writers. An indent of 2 puts members on lines of their own, -1 puts everything on
// one line.
std::expected<std::string, std::string> dump(const Settings& d, int indent) {
  try {
    // The library checks string bytes only while dumping, so building the object succeeds with bad
    // bytes and the failure shows up here.
    return to_json(d).dump(indent);
  } catch (const nlohmann::json::type_error&) {
    // Only a text with bytes that are not UTF-8 makes the writer fail.
    return std::unexpected(std::string("a text of the settings is not valid UTF-8"));
  }
}
}  // namespace

// Ends at the closing bracket, without a final line break.
std::expected<std::string, std::string> write_file_text(const Settings& d) { return dump(d, 2); }

// Holds the same keys and values as the file text, so read_text reads either.
std::expected<std::string, std::string> write_compact(const Settings& d) { return dump(d, -1); }

}  // namespace settings
