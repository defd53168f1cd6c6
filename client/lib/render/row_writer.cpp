#include "client/lib/render/row_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/lib/render/lines.h"
#include "client/lib/render/output_buffer.h"
#include "client/lib/render/value_text.h"
#include "client/lib/render/yaml_resolve.h"
#include "platform/sql/civil.h"
#include "platform/strings/escape.h"
#include "platform/strings/utf8.h"

namespace cvql::render {
namespace {

using internal::Copy;
using internal::WithRoom;

constexpr std::string_view kReplacement = strings::kReplacementCharacter;
constexpr char kHex[] = "0123456789abcdef";

using strings::Utf8SequenceLength;

// True for a C1 control (U+0080 to U+009F) starting at s[i], a sequence of
// two bytes.
bool IsC1(const char* s) { return s[0] == '\xC2' && static_cast<unsigned char>(s[1]) < 0xA0; }

// Bytes copied as they are inside a JSON string: printable ASCII but the
// quote, the backslash and the three characters HTML readers trip on. DEL,
// like the C1 controls, is escaped: valid JSON raw, but a terminal acts on
// it.
constexpr std::array<bool, 256> kJSONPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  plain[0x7f] = false;
  return plain;
}();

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
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c >= 0x80) return false;  // keep non-ASCII quoted: escapes are unambiguous
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return false;
    if (c == '#' && s[i - 1] == ' ') return false;
  }
  return !ReadsAsNonText(s);
}

void AppendYAMLQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\uFFFD";
      i += strings::Utf8IllFormedLength(s, i);
      continue;
    }
    if (n > 1) {
      // Outside YAML's printable set, or a line break to a YAML 1.1 reader.
      const char* d = s.data() + i;
      if (n == 2 && IsC1(d)) {
        // U+0085 too: "\N" would be its short form, which yaml-cpp reads
        // back as the lone byte 0x85.
        auto c1 = static_cast<unsigned char>(d[1]);
        char esc[4] = {'\\', 'x', "0123456789ABCDEF"[c1 >> 4], "0123456789ABCDEF"[c1 & 15]};
        out.append(esc, 4);
      } else if (n == 3 && d[0] == '\xE2' && d[1] == '\x80' && (d[2] == '\xA8' || d[2] == '\xA9')) {
        out += d[2] == '\xA8' ? "\\L" : "\\P";
      } else if (strings::IsDirectionControl(s.substr(i, n))) {
        strings::AppendDirectionEscape(out, s.substr(i, n), true);
      } else if (n == 3 && d[0] == '\xEF' &&
                 ((d[1] == '\xBF' && (d[2] == '\xBE' || d[2] == '\xBF')) ||
                  (d[1] == '\xBB' && d[2] == '\xBF'))) {
        // U+FFFE and U+FFFF, and U+FEFF, which a reader may take for a
        // byte order mark.
        out += d[1] == '\xBB' ? "\\uFEFF" : d[2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";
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

// Puts a point into the decimal written from `start` on when it has none,
// before its exponent or at its end ("100.0", "-0.0", "1.0e+06"): a YAML 1.1
// reader takes a float only with a point, and with an exponent only a
// signed one, which the decimal has.
void AddYAMLPoint(std::string& out, size_t start) {
  size_t at = out.find_first_of(".eE", start);
  if (at == std::string::npos) {
    out += ".0";
  } else if (out[at] != '.') {
    out.insert(at, ".0");
  }
}

void AppendYAMLDouble(std::string& out, double v) {
  if (std::isnan(v)) {
    out += ".nan";
  } else if (std::isinf(v)) {
    out += v > 0 ? ".inf" : "-.inf";
  } else {
    size_t start = out.size();
    AppendDoubleText(out, v);
    AddYAMLPoint(out, start);
  }
}

// Whether both readers can hold the time as a timestamp. Python's datetime
// holds the years 1 to 9999 and offsets under a day; PyYAML keeps the time
// at its offset, ruamel.yaml moves it to UTC, and its rounding of the
// fraction and its reckoning of an offset may move it by a second more.
bool ReadersHoldTime(const sql::Time& t) {
  constexpr int64_t kYear1 = -62135596800;      // 0001-01-01T00:00:00Z
  constexpr int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
  if (t.offset_seconds <= -86400 || t.offset_seconds >= 86400) return false;
  if (t.seconds <= kYear1 || t.seconds >= kYear10000 - 1) return false;
  int64_t local = t.seconds + t.offset_seconds;
  return local >= kYear1 && local < kYear10000;
}

void AppendBigInt(std::string& out, const sql::BigInt& v) {
  if (v.decimal.empty()) {
    out += '0';
  } else {
    out += v.decimal;
  }
}

// The JSON writers below store straight into room made once per row
// (WithRoom): a row costs two calls on its string, not one per piece.

// Bytes a value's JSON form takes at the most.
size_t JSONBound(const sql::Value& value) {
  return std::visit(
      [](const auto& v) -> size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return 6 * v.size() + 2;  // "\u00XX" for each byte at the worst
        } else if constexpr (std::is_same_v<T, sql::BigInt>) {
          return v.decimal.size() + 1;
        } else if constexpr (std::is_same_v<T, sql::Bytes>) {
          return (v.size() + 2) / 3 * 4 + 2;
        } else {
          return 48;  // null, numbers, booleans, times
        }
      },
      value);
}

size_t JSONBound(const sql::CellView& cell) {
  switch (cell.form) {
    case sql::CellView::Form::kText: return 6 * cell.text.size() + 2;
    case sql::CellView::Form::kInteger:
    case sql::CellView::Form::kDecimal: return cell.text.size();
    case sql::CellView::Form::kValue: break;
  }
  return JSONBound(*cell.value);
}

char* WriteJSONString(char* p, std::string_view s) {
  *p++ = '"';
  size_t i = 0;
  size_t plain_from = 0;
  const char* d = s.data();
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(d[i]);
    if (kJSONPlain[c]) {
      ++i;
      continue;
    }
    p = Copy(p, s.substr(plain_from, i - plain_from));
    if (c >= 0x80) {
      size_t n = Utf8SequenceLength(s, i);
      if (n == 0) {
        p = Copy(p, kReplacement);
        i += strings::Utf8IllFormedLength(s, i);
      } else if (n == 2 && IsC1(d + i)) {
        p = Copy(p, "\\u00");
        *p++ = kHex[static_cast<unsigned char>(d[i + 1]) >> 4];
        *p++ = kHex[d[i + 1] & 15];
        i += n;
      } else if (n == 3 && d[i] == '\xE2' && d[i + 1] == '\x80' &&
                 (d[i + 2] == '\xA8' || d[i + 2] == '\xA9')) {
        // U+2028 and U+2029 end lines in JavaScript: escaped.
        p = Copy(p, d[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += n;
      } else if (strings::IsDirectionControl(s.substr(i, n))) {
        std::string escape;
        strings::AppendDirectionEscape(escape, s.substr(i, n));
        p = Copy(p, escape);
        i += n;
      } else {
        p = Copy(p, s.substr(i, n));
        i += n;
      }
      plain_from = i;
      continue;
    }
    ++i;
    plain_from = i;
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      case '\b': *p++ = 'b'; break;
      case '\f': *p++ = 'f'; break;
      default:
        p = Copy(p, "u00");
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
  }
  p = Copy(p, s.substr(plain_from));
  *p++ = '"';
  return p;
}

// Plain digits within [1e-6, 1e21), else the exponent form with at least
// one exponent digit ("1e-7", "1e+21"); nullptr for NaN and infinities.
char* WriteJSONDouble(char* p, double d) {
  if (!std::isfinite(d)) return nullptr;
  double a = std::fabs(d);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  if (!exp) {
    if (auto decimal = FindShortDecimal(d)) return decimal->Write(p);
  }
  char* end = std::to_chars(p, p + 40, d, exp ? std::chars_format::scientific : std::chars_format::fixed).ptr;
  size_t n = static_cast<size_t>(end - p);
  if (exp && n >= 4 && p[n - 4] == 'e' && p[n - 3] == '-' && p[n - 2] == '0') {
    p[n - 2] = p[n - 1];
    --end;
  }
  return end;
}

Status DoubleError(double d) {
  if (std::isnan(d)) return Unexpected(Error("json: unsupported value: NaN"));
  return Unexpected(Errorf("json: unsupported value: {}", d > 0 ? "+Inf" : "-Inf"));
}

char* WriteBase64(char* p, const sql::Bytes& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *p++ = kAlphabet[(n >> 18) & 63];
    *p++ = kAlphabet[(n >> 12) & 63];
    *p++ = kAlphabet[(n >> 6) & 63];
    *p++ = kAlphabet[n & 63];
  }
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t n = uint32_t{data[i]} << 16;
    if (rest == 2) n |= uint32_t{data[i + 1]} << 8;
    *p++ = kAlphabet[(n >> 18) & 63];
    *p++ = kAlphabet[(n >> 12) & 63];
    *p++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    *p++ = '=';
  }
  return p;
}

char* WriteRFC3339Nano(char* p, const sql::Time& t);

// The value's JSON form at `p`; nullptr when it has none.
char* WriteJSONValue(char* p, const sql::Value& value) {
  return std::visit(
      [p](const auto& v) -> char* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Copy(p, "null");
        } else if constexpr (std::is_same_v<T, std::string>) {
          return WriteJSONString(p, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_chars(p, p + 24, v).ptr;
        } else if constexpr (std::is_same_v<T, sql::BigInt>) {
          return v.decimal.empty() ? Copy(p, "0") : Copy(p, v.decimal);
        } else if constexpr (std::is_same_v<T, double>) {
          return WriteJSONDouble(p, v);
        } else if constexpr (std::is_same_v<T, sql::Time>) {
          char* q = p;
          *q++ = '"';
          q = WriteRFC3339Nano(q, v);
          if (q == nullptr) return nullptr;
          *q++ = '"';
          return q;
        } else if constexpr (std::is_same_v<T, sql::Bytes>) {
          char* q = p;
          *q++ = '"';
          q = WriteBase64(q, v);
          *q++ = '"';
          return q;
        } else if constexpr (std::is_same_v<T, bool>) {
          return Copy(p, v ? "true" : "false");
        }
      },
      value);
}

char* WriteJSONCell(char* p, const sql::CellView& cell) {
  switch (cell.form) {
    case sql::CellView::Form::kText: return WriteJSONString(p, cell.text);
    // Both forms print so (see sql::CellView).
    case sql::CellView::Form::kInteger:
    case sql::CellView::Form::kDecimal: return Copy(p, cell.text);
    case sql::CellView::Form::kValue: break;
  }
  return WriteJSONValue(p, *cell.value);
}

// Why a value has no JSON form.
Status JSONError(const sql::Value& value) {
  if (const double* d = std::get_if<double>(&value)) return DoubleError(*d);
  return Unexpected(Error("Time.MarshalJSON: year outside of range [0,9999]"));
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
  Status Row(std::span<const sql::Value> values) override { return WriteRow(values); }
  Status Row(std::span<const sql::CellView> cells) override { return WriteRow(cells); }
  Status Finish() override { return End("]\n"); }

 private:
  template <class Cell>
  Status WriteRow(std::span<const Cell> values) {
    std::string& text = buffer_.text();
    size_t start = text.size();
    size_t bound = 3;
    for (size_t i = 0; i < values.size(); ++i) bound += Key(i).size() + 1 + JSONBound(values[i]);
    size_t failed = values.size();
    bool ok = WithRoom(text, bound, [&](char* p) -> char* {
      if (rows_ > 0) *p++ = ',';
      *p++ = '{';
      for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) *p++ = ',';
        p = Copy(p, Key(i));
        if constexpr (std::is_same_v<Cell, sql::CellView>) {
          p = WriteJSONCell(p, values[i]);
        } else {
          p = WriteJSONValue(p, values[i]);
        }
        if (p == nullptr) {
          failed = i;
          return nullptr;
        }
      }
      *p++ = '}';
      return p;
    });
    if (ok) return EndRow(start, {});
    if constexpr (std::is_same_v<Cell, sql::CellView>) {
      return EndRow(start, JSONError(*values[failed].value));
    } else {
      return EndRow(start, JSONError(values[failed]));
    }
  }
};

void AppendYAMLCell(std::string& out, const sql::CellView& cell) {
  switch (cell.form) {
    case sql::CellView::Form::kText: AppendYAMLText(out, cell.text); return;
    case sql::CellView::Form::kInteger: out.append(cell.text); return;
    case sql::CellView::Form::kDecimal: {
      size_t start = out.size();
      out.append(cell.text);
      AddYAMLPoint(out, start);
      return;
    }
    case sql::CellView::Form::kValue: break;
  }
  AppendYAMLValue(out, *cell.value);
}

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
  Status Row(std::span<const sql::Value> values) override { return WriteRow(values); }
  Status Row(std::span<const sql::CellView> cells) override { return WriteRow(cells); }
  Status Finish() override { return End(rows_ == 0 ? "[]\n\n" : "\n"); }

 private:
  template <class Cell>
  Status WriteRow(std::span<const Cell> values) {
    std::string& text = buffer_.text();
    size_t start = text.size();
    if (values.empty()) text += "- []\n";
    for (size_t i = 0; i < values.size(); ++i) {
      text += i == 0 ? "- - " : "  - ";
      text += Key(i);
      text += "    value: ";
      if constexpr (std::is_same_v<Cell, sql::CellView>) {
        AppendYAMLCell(text, values[i]);
      } else {
        AppendYAMLValue(text, values[i]);
      }
      text += '\n';
    }
    return EndRow(start, {});
  }
};

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  WithRoom(out, 6 * s.size() + 2, [s](char* p) { return WriteJSONString(p, s); });
}

namespace {

char* WriteRFC3339Nano(char* p, const sql::Time& t) {
  sql::CivilTime c = sql::ToCivil(t);
  if (c.year < 0 || c.year > 9999) return nullptr;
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
  return p;
}

}  // namespace

Status AppendRFC3339Nano(std::string& out, const sql::Time& t) {
  if (!WithRoom(out, 48, [&t](char* p) { return WriteRFC3339Nano(p, t); })) {
    return Unexpected(Error("Time.MarshalJSON: year outside of range [0,9999]"));
  }
  return {};
}

Status AppendJSONValue(std::string& out, const sql::Value& value) {
  if (!WithRoom(out, JSONBound(value), [&value](char* p) { return WriteJSONValue(p, value); })) {
    return JSONError(value);
  }
  return {};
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
          AppendYAMLDouble(out, v);
        } else if constexpr (std::is_same_v<T, sql::Time>) {
          size_t start = out.size();
          if (!AppendRFC3339Nano(out, v)) {
            out.resize(start);
            AppendYAMLQuoted(out, TimeText(v));
          } else if (!ReadersHoldTime(v)) {
            // A reader refuses the whole document for a timestamp it cannot
            // hold (year 0, as every time of day has): the same characters
            // as a text.
            out.insert(start, 1, '"');
            out += '"';
          }
        } else if constexpr (std::is_same_v<T, sql::Bytes>) {
          out += "!!binary ";
          WithRoom(out, (v.size() + 2) / 3 * 4, [&v](char* p) { return WriteBase64(p, v); });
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
