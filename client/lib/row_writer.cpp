/*
 * Turns result rows into JSON or YAML text that streams to an ostream. NewRowWriter picks the
 * writer from the output name, and each writer quotes its column names once in its constructor.
 * Each Row call appends one row to a string buffer through AppendJSONValue or AppendYAMLValue, and
 * the buffer is written out only once it reaches 64 KiB. Finish must come last: it closes the
 * array or document and forces the write and the flush. Both quoting routines walk the text with
 * Utf8Length, so each invalid byte becomes U+FFFD, raw in JSON and as an escape in YAML.
 */
#include "client/lib/row_writer.h"

#include "platform/sql/civil.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "client/lib/render/value_text.h"

namespace cvql::client {
namespace {

// U+FFFD as its three UTF-8 bytes, written raw by AppendJSONString in place of each invalid byte.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  // The lead byte's high bits give the length: 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4,
  // while a stray continuation byte or 0xF8 and up gives 0. For 0xC3, c >> 5 is 6, so n is 2.
  size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text is invalid, and callers then step past only its
  // first byte.
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3f);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to 0,
  // which is below kMin[2] = 0x80, so it is refused rather than read as a second way to write NUL.
  if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

void AppendBase64(std::string& out, const sql::Bytes& data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three and "=". For
  // "ab" (0x61 0x62), n is 0x616200, which gives "YWI=".
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t n = uint32_t{data[i]} << 16;
    if (rest == 2) n |= uint32_t{data[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
}

// encoding/json's form: plain digits within [1e-6, 1e21), else exponent.
Status AppendJSONDouble(std::string& out, double d) {
  if (std::isnan(d)) return Unexpected(Error("json: unsupported value: NaN"));
  if (std::isinf(d)) return Unexpected(Errorf("json: unsupported value: {}", d > 0 ? "+Inf" : "-Inf"));
  char buf[64];
  double a = std::fabs(d);
  // Zero stays in fixed form, so it prints as 0 and not in exponent form. Without a precision,
  // to_chars writes the shortest text that reads back as the same double.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d,
                               exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, p);
  if (exp) {
    // e-07 -> e-7, as encoding/json writes it.
    size_t n = s.size();
    // Only a single leading zero of a negative exponent is dropped: 1e-7 comes out as 1e-07 and
    // becomes 1e-7. Positive exponents start at 21 and keep their form, as in 1e+21.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
  return {};
}

// Answers false for every text that the caller must send through AppendYAMLQuoted instead of
// writing it bare.
bool PlainYAMLText(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  // A first character that YAML reads as syntax, or ~ as null, forces quotes. Because '#' is among
  // these characters, the '#' test below always has a byte before it.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`~=").find(s.front()) != std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c >= 0x80) return false;  // keep non-ASCII quoted: escapes are unambiguous
    // A colon followed by a space, or at the very end, would turn the text into a mapping key.
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return false;
    // A '#' after a space starts a comment, which would cut the text short.
    if (c == '#' && s[i - 1] == ' ') return false;
  }
  // Texts that a YAML reader would take for another type.
  std::string lower;
  // The word check ignores case, so "Yes", "NULL" and "Off" are quoted as well.
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::string_view kWords[] = {"null", "true", "false", "yes", "no", "on",
                                                 "off",  "y",    "n",     ".inf", ".nan"};
  for (auto w : kWords) {
    if (lower == w) return false;
  }
  // A text built only from digits, signs, dots, underscores, colons and hex, octal or exponent
  // letters is quoted once it holds a digit. So "12:30" and "0x1F" are quoted, while "face", which
  // has no digit, stays plain.
  bool numeric = s.find_first_of("0123456789") != std::string_view::npos;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E' ||
          c == '_' || c == 'x' || c == 'o' || c == 'X' || c == 'O' || c == ':' ||
          (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      numeric = false;
      break;
    }
  }
  if (numeric) return false;
  return true;
}

void AppendYAMLQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += "\\uFFFD";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Other control bytes use YAML's \xNN escape, so 0x1B becomes \x1B.
          out += fmt::format("\\x{:02X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Writes the result as one array on one line, with each row an object whose keys are the column
// names in column order.
class JSONWriter : public RowWriter {
 public:
  JSONWriter(std::vector<std::string> columns, std::ostream& out) : out_(out) {
    for (const auto& c : columns) {
      std::string key;
      // The key is quoted here once, colon included, so each row only copies it.
      AppendJSONString(key, c);
      keys_.push_back(key + ":");
    }
    buf_ = "[";
  }
  Status Row(const std::vector<sql::Value>& values) override {
    if (rows_++ > 0) buf_ += ',';
    buf_ += '{';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) buf_ += ',';
      // Values beyond the last column get the empty key "".
      buf_ += i < keys_.size() ? keys_[i] : std::string("\"\":");
      CVQL_RETURN_IF_ERROR(AppendJSONValue(buf_, values[i]));
    }
    buf_ += '}';
    return Flush(false);
  }
  Status Finish() override {
    buf_ += "]\n";
    return Flush(true);
  }

 private:
  Status Flush(bool force) {
    // Below 64 KiB nothing is written, so a small result reaches the stream in a single write at
    // Finish.
    if (!force && buf_.size() < (1 << 16)) return {};
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
    if (force) out_.flush();
    // The stream state is checked after each real write, so a failure shows up at the Row that
    // crosses the threshold or at Finish.
    if (!out_) return Unexpected(Error("error writing output"));
    return {};
  }
  std::ostream& out_;
  std::vector<std::string> keys_;
  std::string buf_;
  size_t rows_ = 0;
};

// Writes one document of rows, each row a sequence of key/value mappings. A row starts with "- -
// key: id" and "    value: 1", and each later column adds "  - key: ..." and its value.
class YAMLWriter : public RowWriter {
 public:
  YAMLWriter(std::vector<std::string> columns, std::ostream& out) : out_(out) {
    for (const auto& c : columns) {
      std::string key = "key: ";
      if (PlainYAMLText(c)) {
        key += c;
      } else {
        AppendYAMLQuoted(key, c);
      }
      keys_.push_back(key + "\n");
    }
    buf_ = "---\n";
  }
  Status Row(const std::vector<sql::Value>& values) override {
    ++rows_;
    // A row with no values is written as an empty sequence, so it still stands as one element.
    if (values.empty()) buf_ += "- []\n";
    for (size_t i = 0; i < values.size(); ++i) {
      buf_ += i == 0 ? "- - " : "  - ";
      buf_ += i < keys_.size() ? keys_[i] : std::string("key: \"\"\n");
      buf_ += "    value: ";
      AppendYAMLValue(buf_, values[i]);
      buf_ += '\n';
    }
    return Flush(false);
  }
  Status Finish() override {
    // With no rows the document holds an empty sequence, "---\n[]\n\n"; otherwise a blank line
    // ends it.
    buf_ += rows_ == 0 ? "[]\n\n" : "\n";
    return Flush(true);
  }

 private:
  Status Flush(bool force) {
    if (!force && buf_.size() < (1 << 16)) return {};
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
    if (force) out_.flush();
    if (!out_) return Unexpected(Error("error writing output"));
    return {};
  }
  std::ostream& out_;
  std::vector<std::string> keys_;
  std::string buf_;
  size_t rows_ = 0;
};

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (n > 1) {
      // U+2028 and U+2029 break JavaScript readers: escaped as encoding/json does.
      if (n == 3 && s[i] == '\xE2' && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': case '>': case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

Result<std::string> RFC3339Nano(const sql::Time& t) {
  sql::CivilTime c = sql::ToCivil(t);
  // A year that does not fit in four digits fails, with encoding/json's message.
  if (c.year < 0 || c.year > 9999) {
    return Unexpected(Error("Time.MarshalJSON: year outside of range [0,9999]"));
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (t.nanos != 0) {
    // Nine digits are formatted, then trailing zeros are dropped, so 120000000 nanoseconds becomes
    // "12".
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    int off = t.offset_seconds;
    char sign = off < 0 ? '-' : '+';
    off = std::abs(off);
    // The offset is written as hours and minutes, and any leftover seconds are dropped. For
    // example, -19800 gives -05:30.
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
  }
  return out;
}

Status AppendJSONValue(std::string& out, const sql::Value& value) {
  return std::visit(
      [&](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendJSONString(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, sql::BigInt>) {
          // A BigInt with an empty decimal text is written as 0.
          out += v.decimal.empty() ? std::string("0") : v.decimal;
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN and the infinities make Row fail, since JSON has no form for them.
          return AppendJSONDouble(out, v);
        } else if constexpr (std::is_same_v<T, sql::Time>) {
          CVQL_ASSIGN_OR_RETURN(std::string text, RFC3339Nano(v));
          // A time is written as a JSON string, and a year out of range makes Row fail.
          out += '"' + text + '"';
        } else if constexpr (std::is_same_v<T, sql::Bytes>) {
          out += '"';
          AppendBase64(out, v);
          out += '"';
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        }
        return {};
      },
      value);
}

void AppendYAMLValue(std::string& out, const sql::Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (PlainYAMLText(v)) {
            out += v;
          } else {
            AppendYAMLQuoted(out, v);
          }
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, sql::BigInt>) {
          out += v.decimal.empty() ? std::string("0") : v.decimal;
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(v)) {
            // YAML has its own forms for NaN and the infinities, so here, unlike in JSON, nothing
            // fails.
            out += ".nan";
          } else if (std::isinf(v)) {
            out += v > 0 ? ".inf" : "-.inf";
          } else {
            out += render::DoubleText(v);
          }
        } else if constexpr (std::is_same_v<T, sql::Time>) {
          auto text = RFC3339Nano(v);
          if (text) {
            out += *text;
          } else {
            // A time that RFC3339Nano refuses is written as quoted TimeText, so AppendYAMLValue
            // never fails.
            AppendYAMLQuoted(out, render::TimeText(v));
          }
        } else if constexpr (std::is_same_v<T, sql::Bytes>) {
          // The !!binary tag lets a reader decode the base64 back into bytes.
          out += "!!binary ";
          AppendBase64(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        }
      },
      value);
}

std::unique_ptr<RowWriter> NewRowWriter(std::string_view output, std::vector<std::string> columns,
                                        std::ostream& out) {
  std::string lower;
  // The name is compared without case, so "YAML" and "Yaml" both pick YAML. Anything else, the
  // empty name included, gives JSON.
  for (char c : output) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "yaml") return std::make_unique<YAMLWriter>(std::move(columns), out);
  return std::make_unique<JSONWriter>(std::move(columns), out);
}

}  // namespace cvql::client
