#include "client/lib/render/row_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "client/lib/render/output_buffer.h"
#include "client/lib/render/value_text.h"
#include "platform/sql/civil.h"

namespace cvql::render {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3f);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// Bytes copied as they are inside a JSON string: printable ASCII but the
// quote, the backslash and the three characters HTML readers trip on.
constexpr std::array<bool, 256> kJSONPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  plain[0x7f] = true;
  return plain;
}();

void AppendBase64(std::string& out, const sql::Bytes& data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    char quad[4] = {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
                    kAlphabet[n & 63]};
    out.append(quad, 4);
  }
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t n = uint32_t{data[i]} << 16;
    if (rest == 2) n |= uint32_t{data[i + 1]} << 8;
    char quad[4] = {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63],
                    rest == 2 ? kAlphabet[(n >> 6) & 63] : '=', '='};
    out.append(quad, 4);
  }
}

// Plain digits within [1e-6, 1e21), else the exponent form with at least
// one exponent digit ("1e-7", "1e+21").
Status AppendJSONDouble(std::string& out, double d) {
  if (std::isnan(d)) return Unexpected(Error("json: unsupported value: NaN"));
  if (std::isinf(d)) return Unexpected(Errorf("json: unsupported value: {}", d > 0 ? "+Inf" : "-Inf"));
  char buf[64];
  double a = std::fabs(d);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d,
                               exp ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(p - buf);
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
  return {};
}

bool EqualsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool PlainYAMLText(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`~=").find(s.front()) != std::string_view::npos) {
    return false;
  }
  bool numeric = false;
  bool number_chars = true;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c >= 0x80) return false;  // keep non-ASCII quoted: escapes are unambiguous
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return false;
    if (c == '#' && s[i - 1] == ' ') return false;
    numeric = numeric || (c >= '0' && c <= '9');
    number_chars = number_chars && ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
                                    c == 'e' || c == 'E' || c == '_' || c == 'x' || c == 'o' ||
                                    c == 'X' || c == 'O' || c == ':' || (c >= 'a' && c <= 'f') ||
                                    (c >= 'A' && c <= 'F'));
  }
  // Texts that a YAML reader would take for another type.
  static constexpr std::string_view kWords[] = {"null", "true", "false", "yes", "no", "on",
                                                 "off",  "y",    "n",     ".inf", ".nan"};
  for (auto w : kWords) {
    if (EqualsLower(s, w)) return false;
  }
  return !(numeric && number_chars);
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
          char esc[4] = {'\\', 'x', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
          out.append(esc, 4);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void AppendYAMLText(std::string& out, std::string_view s) {
  if (PlainYAMLText(s)) {
    out.append(s);
  } else {
    AppendYAMLQuoted(out, s);
  }
}

void AppendBigInt(std::string& out, const sql::BigInt& v) {
  if (v.decimal.empty()) {
    out += '0';
  } else {
    out += v.decimal;
  }
}

// What the JSON and YAML documents share: the buffer they are written
// through, the column keys made once, and the row count.
class DocumentWriter : public RowWriter {
 protected:
  DocumentWriter(std::ostream& out, std::string_view start) : buffer_(out) { buffer_.text() = start; }

  std::string_view Key(size_t column) const {
    return column < keys_.size() ? std::string_view(keys_[column]) : missing_key_;
  }
  // Ends a row: on failure the row's text is taken back out.
  Status EndRow(size_t row_start, const Status& written) {
    if (!written) {
      buffer_.text().resize(row_start);
      return written;
    }
    ++rows_;
    return buffer_.WriteIfFull();
  }
  Status End(std::string_view tail) {
    buffer_.text() += tail;
    return buffer_.Flush();
  }

  OutputBuffer buffer_;
  std::vector<std::string> keys_;
  std::string missing_key_;
  size_t rows_ = 0;
};

class JSONWriter final : public DocumentWriter {
 public:
  JSONWriter(const std::vector<std::string>& columns, std::ostream& out) : DocumentWriter(out, "[") {
    for (const auto& c : columns) {
      std::string& key = keys_.emplace_back();
      AppendJSONString(key, c);
      key += ':';
    }
    missing_key_ = "\"\":";
  }
  Status Row(std::span<const sql::Value> values) override {
    std::string& text = buffer_.text();
    size_t start = text.size();
    if (rows_ > 0) text += ',';
    text += '{';
    Status written;
    for (size_t i = 0; i < values.size() && written; ++i) {
      if (i > 0) text += ',';
      text += Key(i);
      written = AppendJSONValue(text, values[i]);
    }
    text += '}';
    return EndRow(start, written);
  }
  Status Finish() override { return End("]\n"); }
};

class YAMLWriter final : public DocumentWriter {
 public:
  YAMLWriter(const std::vector<std::string>& columns, std::ostream& out) : DocumentWriter(out, "---\n") {
    for (const auto& c : columns) {
      std::string& key = keys_.emplace_back("key: ");
      AppendYAMLText(key, c);
      key += '\n';
    }
    missing_key_ = "key: \"\"\n";
  }
  Status Row(std::span<const sql::Value> values) override {
    std::string& text = buffer_.text();
    size_t start = text.size();
    if (values.empty()) text += "- []\n";
    for (size_t i = 0; i < values.size(); ++i) {
      text += i == 0 ? "- - " : "  - ";
      text += Key(i);
      text += "    value: ";
      AppendYAMLValue(text, values[i]);
      text += '\n';
    }
    return EndRow(start, {});
  }
  Status Finish() override { return End(rows_ == 0 ? "[]\n\n" : "\n"); }
};

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  size_t plain_from = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (kJSONPlain[c]) {
      ++i;
      continue;
    }
    out.append(s.data() + plain_from, i - plain_from);
    if (c >= 0x80) {
      size_t n = Utf8Length(s, i);
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else if (n == 3 && s[i] == '\xE2' && s[i + 1] == '\x80' &&
                 (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        // U+2028 and U+2029 end lines in JavaScript: escaped.
        out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += n;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      plain_from = i;
      continue;
    }
    ++i;
    plain_from = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(s.data() + plain_from, i - plain_from);
  out += '"';
}

Status AppendRFC3339Nano(std::string& out, const sql::Time& t) {
  sql::CivilTime c = sql::ToCivil(t);
  if (c.year < 0 || c.year > 9999) {
    return Unexpected(Error("Time.MarshalJSON: year outside of range [0,9999]"));
  }
  char buf[48];
  char* p = buf;
  auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(static_cast<int>(c.year / 100));
  two(static_cast<int>(c.year % 100));
  *p++ = '-';
  two(c.month);
  *p++ = '-';
  two(c.day);
  *p++ = 'T';
  two(c.hour);
  *p++ = ':';
  two(c.minute);
  *p++ = ':';
  two(c.second);
  if (t.nanos != 0) {
    *p++ = '.';
    int32_t n = t.nanos;
    char digits[9];
    for (int k = 8; k >= 0; --k, n /= 10) digits[k] = static_cast<char>('0' + n % 10);
    int len = 9;
    while (digits[len - 1] == '0') --len;
    for (int k = 0; k < len; ++k) *p++ = digits[k];
  }
  if (t.offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    int off = t.offset_seconds;
    *p++ = off < 0 ? '-' : '+';
    off = std::abs(off);
    two(off / 3600);
    *p++ = ':';
    two((off / 60) % 60);
  }
  out.append(buf, static_cast<size_t>(p - buf));
  return {};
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
          AppendInteger(out, v);
        } else if constexpr (std::is_same_v<T, sql::BigInt>) {
          AppendBigInt(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return AppendJSONDouble(out, v);
        } else if constexpr (std::is_same_v<T, sql::Time>) {
          size_t start = out.size();
          out += '"';
          if (auto st = AppendRFC3339Nano(out, v); !st) {
            out.resize(start);
            return st;
          }
          out += '"';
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
          AppendYAMLText(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          AppendInteger(out, v);
        } else if constexpr (std::is_same_v<T, sql::BigInt>) {
          AppendBigInt(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(v)) {
            out += ".nan";
          } else if (std::isinf(v)) {
            out += v > 0 ? ".inf" : "-.inf";
          } else {
            AppendDoubleText(out, v);
          }
        } else if constexpr (std::is_same_v<T, sql::Time>) {
          size_t start = out.size();
          if (!AppendRFC3339Nano(out, v)) {
            out.resize(start);
            AppendYAMLQuoted(out, TimeText(v));
          }
        } else if constexpr (std::is_same_v<T, sql::Bytes>) {
          out += "!!binary ";
          AppendBase64(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        }
      },
      value);
}

std::unique_ptr<RowWriter> NewRowWriter(std::string_view output, const std::vector<std::string>& columns,
                                        std::ostream& out) {
  if (EqualsLower(output, "yaml")) return std::make_unique<YAMLWriter>(columns, out);
  return std::make_unique<JSONWriter>(columns, out);
}

}  // namespace cvql::render
