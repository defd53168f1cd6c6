// Reading and writing of the service's JSON records.
//
// A record lists its fields once:
//   template <class V, class S> static void Fields(V& v, S& s) {
//     v("name", s.Name);
//     v("nullable", s.Nullable, kOmitEmpty);
//   }
// and gets both directions from that list. Reading is tolerant in the way the
// service's other clients are: keys match in any case, unknown keys are
// ignored, null leaves a field empty, invalid UTF-8 reads as U+FFFD; a value
// of the wrong type, a number out of range, nesting past the limit or a
// truncated body is an error naming the field.
// Writing is compact, fields in their listed order, optional fields left out
// when absent, and "<", ">", "&", U+2028 and U+2029 written as \u escapes.
#ifndef CVQL_DRIVER_APIV2_JSON_CODEC_H_
#define CVQL_DRIVER_APIV2_JSON_CODEC_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "driver/apiv2/page_rows.h"
#include "driver/apiv2/uuid.h"
#include "platform/error/error.h"
#include "platform/json/limits.h"
#include "platform/strings/strings.h"
#include "platform/strings/utf8.h"

namespace cvql::apiv2::json {

// Field flag: leave the field out when it holds its empty value.
enum FieldFlag { kAlways, kOmitEmpty };

// Appends `text` as a JSON string literal. Invalid UTF-8 becomes U+FFFD.
void AppendQuoted(std::string& out, std::string_view text);

namespace internal {

template <class T, class = void>
struct IsRecord : std::false_type {};
struct ProbeVisitor {
  template <class F>
  void operator()(const char*, F&, FieldFlag = kAlways) {}
};
template <class T>
struct IsRecord<T, std::void_t<decltype(T::Fields(std::declval<ProbeVisitor&>(), std::declval<T&>()))>>
    : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Thrown inside this module only; Decode() turns it into an Error.
struct DecodeFailure {
  std::string message;
};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  template <class T>
  void Value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      out_ += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
      out_ += std::to_string(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      AppendQuoted(out_, v);
    } else if constexpr (std::is_same_v<T, Uuid>) {
      AppendQuoted(out_, v.String());
    } else if constexpr (std::is_same_v<T, PageRows>) {
      out_.push_back('[');
      for (size_t r = 0; r < v.size(); ++r) {
        if (r > 0) out_.push_back(',');
        out_.push_back('[');
        for (size_t c = 0; c < v.Width(r); ++c) {
          if (c > 0) out_.push_back(',');
          auto cell = v.Cell(r, c);
          if (cell) {
            AppendQuoted(out_, *cell);
          } else {
            out_ += "null";
          }
        }
        out_.push_back(']');
      }
      out_.push_back(']');
    } else if constexpr (IsOptional<T>::value) {
      if (v) {
        Value(*v);
      } else {
        out_ += "null";
      }
    } else if constexpr (IsVector<T>::value) {
      out_.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out_.push_back(',');
        first = false;
        Value(e);
      }
      out_.push_back(']');
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
      out_.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v) {
        if (!first) out_.push_back(',');
        first = false;
        AppendQuoted(out_, k);
        out_.push_back(':');
        AppendQuoted(out_, e);
      }
      out_.push_back('}');
    } else {
      static_assert(IsRecord<T>::value, "no JSON form for this type");
      out_.push_back('{');
      first_ = true;
      T::Fields(*this, v);
      out_.push_back('}');
      first_ = false;
    }
  }

  template <class F>
  void operator()(const char* key, const F& field, FieldFlag flag = kAlways) {
    if constexpr (IsOptional<F>::value) {
      if (!field) return;
    }
    if (flag == kOmitEmpty && field == F{}) return;
    if (!first_) out_.push_back(',');
    first_ = false;
    AppendQuoted(out_, key);
    out_.push_back(':');
    bool saved = first_;
    Value(field);
    first_ = saved;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// A pull reader over one JSON text: values are read straight into their
// destinations, no document tree is built. Nesting past
// cvql::json::kMaxNestingDepth is refused while reading.
class Parser {
 public:
  enum class Kind { kNull, kBool, kString, kNumber, kArray, kObject };

  explicit Parser(std::string_view text) : text_(text) {}

  // Kind of the next value, after blanks; fails at the end or on a
  // character that starts no value.
  Kind Peek();
  void ReadNull();
  bool ReadBool();
  // Valid until the next read.
  std::string_view ReadString();
  // The number's text, checked against the JSON grammar.
  std::string_view ReadNumber();
  void BeginArray();
  // True when another element follows; `first` starts true.
  bool NextElement(bool& first);
  void BeginObject();
  // True when another member follows; `key` is valid until the next read.
  bool NextKey(bool& first, std::string_view& key);
  void SkipValue();
  // Only blanks may follow.
  void ExpectEnd();
  // Bytes not read yet.
  size_t Remaining() const { return text_.size() - pos_; }

  [[noreturn]] void SyntaxError(std::string_view what) const;

 private:
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }
  void Enter();
  void Expect(char c);
  void ReadLiteral(std::string_view word);
  std::string_view ReadStringSlow(size_t start);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string scratch_;
};

const char* KindName(Parser::Kind kind);

// Where the reader is, for error texts: built only when one is needed.
struct PathStep {
  const char* key = nullptr;  // a record field
  std::string map_key;        // a key of a map
  size_t index = 0;           // an array element when key is null and map_key empty
  bool is_map = false;
};

class Reader {
 public:
  // `spare`, when given, is the page whose room the first page read takes.
  explicit Reader(std::string_view text, PageRows* spare = nullptr) : p_(text), spare_(spare) {}

  template <class T>
  void Value(T& v) {
    using Kind = Parser::Kind;
    Kind kind = p_.Peek();
    if constexpr (IsOptional<T>::value) {
      if (kind == Kind::kNull) {
        p_.ReadNull();
        v.reset();
        return;
      }
      if constexpr (std::is_same_v<T, std::optional<PageRows>>) {
        if (!v && spare_ != nullptr) v.emplace(std::move(*std::exchange(spare_, nullptr)));
      }
      if (!v) v.emplace();
      Value(*v);
    } else {
      if (kind == Kind::kNull) {  // null leaves the field as it was
        p_.ReadNull();
        return;
      }
      if constexpr (std::is_same_v<T, bool>) {
        if (kind != Kind::kBool) Fail(kind, "bool");
        v = p_.ReadBool();
      } else if constexpr (std::is_integral_v<T>) {
        if (kind != Kind::kNumber) Fail(kind, "integer");
        ReadInteger(p_.ReadNumber(), v);
      } else if constexpr (std::is_same_v<T, std::string>) {
        if (kind != Kind::kString) Fail(kind, "string");
        v.assign(p_.ReadString());
      } else if constexpr (std::is_same_v<T, Uuid>) {
        if (kind != Kind::kString) Fail(kind, "UUID");
        std::string_view text = p_.ReadString();
        auto u = Uuid::Parse(text);
        if (!u) FailText("invalid UUID " + std::string(text));
        v = *u;
      } else if constexpr (std::is_same_v<T, std::vector<std::optional<std::string>>>) {
        if (kind != Kind::kArray) Fail(kind, "array");
        ReadCells(v);
      } else if constexpr (std::is_same_v<T, PageRows>) {
        if (kind != Kind::kArray) Fail(kind, "array");
        ReadPage(v);
      } else if constexpr (IsVector<T>::value) {
        if (kind != Kind::kArray) Fail(kind, "array");
        v.clear();
        p_.BeginArray();
        path_.emplace_back();
        bool first = true;
        // The rows of a page have one width: each row's cells get room
        // for as many as the row before had, in one allocation.
        size_t width = 0;
        for (size_t i = 0; p_.NextElement(first); ++i) {
          path_.back().index = i;
          auto& e = v.emplace_back();
          if constexpr (IsVector<typename T::value_type>::value) e.reserve(width);
          Value(e);
          if constexpr (IsVector<typename T::value_type>::value) width = e.size();
        }
        path_.pop_back();
      } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        if (kind != Kind::kObject) Fail(kind, "object");
        p_.BeginObject();
        bool first = true;
        std::string_view key;
        while (p_.NextKey(first, key)) {
          PathStep step;
          step.map_key.assign(key);
          step.is_map = true;
          path_.push_back(std::move(step));
          std::string s;
          Value(s);
          v[path_.back().map_key] = std::move(s);
          path_.pop_back();
        }
      } else {
        static_assert(IsRecord<T>::value, "no JSON form for this type");
        if (kind != Kind::kObject) Fail(kind, "object");
        p_.BeginObject();
        bool first = true;
        std::string_view key;
        uint64_t exact = 0;  // fields already read under their exact key
        while (p_.NextKey(first, key)) {
          FieldMatcher m{*this, key, exact};
          T::Fields(m, v);
          if (!m.matched) p_.SkipValue();
        }
      }
    }
  }

  Parser& parser() { return p_; }
  [[noreturn]] void FailText(const std::string& what);

 private:
  // Reads the member's value into the field its key names: the exact key
  // wins over keys that match in another case.
  struct FieldMatcher {
    Reader& r;
    std::string_view key;
    uint64_t& exact;
    unsigned index = 0;
    bool matched = false;

    template <class F>
    void operator()(const char* name, F& field, FieldFlag = kAlways) {
      uint64_t bit = uint64_t{1} << (index++ & 63);
      if (matched) return;
      if (key == name) {
        exact |= bit;
      } else if ((exact & bit) != 0 || !strings::EqualFold(key, name)) {
        return;
      }
      matched = true;
      field = F{};
      PathStep step;
      step.key = name;
      r.path_.push_back(std::move(step));
      r.Value(field);
      r.path_.pop_back();
    }
  };

  // A row of a result page: its cells made straight from the texts, the
  // element's place entered into the path only when it is refused.
  void ReadCells(std::vector<std::optional<std::string>>& cells) {
    cells.clear();
    p_.BeginArray();
    bool first = true;
    for (size_t i = 0; p_.NextElement(first); ++i) {
      Parser::Kind kind = p_.Peek();
      if (kind == Parser::Kind::kString) {
        cells.emplace_back(std::in_place, p_.ReadString());
      } else if (kind == Parser::Kind::kNull) {
        p_.ReadNull();
        cells.emplace_back();
      } else {
        PathStep step;
        step.index = i;
        path_.push_back(std::move(step));
        Fail(kind, "string");
      }
    }
  }

  // The rows of a result page into the page's own buffer. A null row
  // reads as a row of no cells, as a null list does elsewhere.
  void ReadPage(PageRows& page) {
    page.clear();
    // The cells' bytes are never more than the rest of the text.
    page.Reserve(0, 0, p_.Remaining());
    p_.BeginArray();
    path_.emplace_back();
    bool first = true;
    for (size_t i = 0; p_.NextElement(first); ++i) {
      path_.back().index = i;
      Parser::Kind kind = p_.Peek();
      if (kind == Parser::Kind::kNull) {
        p_.ReadNull();
      } else if (kind != Parser::Kind::kArray) {
        Fail(kind, "array");
      } else {
        size_t before = p_.Remaining();
        ReadPageRow(page);
        if (i == 0) {
          // The rows of a page are alike: room for as many as the first
          // row's size says the rest holds, each cell taking 4 bytes of
          // the page against at least 3 of the text.
          size_t row_bytes = before - p_.Remaining() + 1;
          size_t rows = p_.Remaining() / row_bytes + 1;
          page.Reserve(rows + 1, std::min(rows * page.cell_count(), p_.Remaining() / 3 + 1), 0);
        }
      }
      page.EndRow();
    }
    path_.pop_back();
  }

  void ReadPageRow(PageRows& page) {
    p_.BeginArray();
    bool first = true;
    for (size_t i = 0; p_.NextElement(first); ++i) {
      Parser::Kind kind = p_.Peek();
      if (kind == Parser::Kind::kString) {
        if (!page.AddText(p_.ReadString())) FailText("result page larger than 2 GiB");
      } else if (kind == Parser::Kind::kNull) {
        p_.ReadNull();
        page.AddNull();
      } else {
        PathStep step;
        step.index = i;
        path_.push_back(std::move(step));
        Fail(kind, "string");
      }
    }
  }

  template <class T>
  void ReadInteger(std::string_view text, T& v) {
    bool negative = text.front() == '-';
    if (text.find_first_of(".eE") != std::string_view::npos) Fail(Parser::Kind::kNumber, "integer");
    uint64_t magnitude = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
      auto d = static_cast<uint64_t>(text[i] - '0');
      // Past 64 bits the number reads as a fraction would: not an integer.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) Fail(Parser::Kind::kNumber, "integer");
      magnitude = magnitude * 10 + d;
    }
    if (negative) {
      if constexpr (std::is_unsigned_v<T>) {
        if (magnitude != 0) Fail(Parser::Kind::kNumber, "unsigned integer");
        v = 0;
      } else {
        if (magnitude > uint64_t{1} << 63) Fail(Parser::Kind::kNumber, "integer");
        int64_t s = static_cast<int64_t>(0 - magnitude);
        if (s < static_cast<int64_t>(std::numeric_limits<T>::min()))
          Fail(Parser::Kind::kNumber, "integer in range");
        v = static_cast<T>(s);
      }
    } else {
      if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        Fail(Parser::Kind::kNumber, "integer in range");
      }
      v = static_cast<T>(magnitude);
    }
  }

  [[noreturn]] void Fail(Parser::Kind kind, const char* want);
  std::string Where() const;

  Parser p_;
  std::vector<PathStep> path_;
  PageRows* spare_;
};

// Reads a value of valid UTF-8 text; with `whole` only blanks may follow.
template <class T>
Result<T> DecodeValid(std::string_view text, bool whole, PageRows* spare = nullptr) {
  T value{};
  try {
    Reader r(text, spare);
    r.Value(value);
    if (whole) r.parser().ExpectEnd();
  } catch (const DecodeFailure& f) {
    return Unexpected(Error(f.message));
  }
  return value;
}

}  // namespace internal

// The record as compact JSON.
template <class T>
std::string Encode(const T& value) {
  std::string out;
  internal::Writer(out).Value(value);
  return out;
}

// Reads one whole JSON document into a record. Invalid UTF-8 in it reads
// as U+FFFD. A result page read takes the room of `spare` when given.
template <class T>
Result<T> Decode(std::string_view body, PageRows* spare = nullptr) {
  if (!strings::IsValidUtf8(body)) return internal::DecodeValid<T>(strings::RepairUtf8(body), true, spare);
  return internal::DecodeValid<T>(body, true, spare);
}

// Reads the first JSON value of `text` into a record; what follows it is
// ignored. The caller repairs invalid UTF-8 first.
template <class T>
Result<T> DecodeFirstValue(std::string_view valid_text) {
  return internal::DecodeValid<T>(valid_text, false);
}

}  // namespace cvql::apiv2::json

#endif  // CVQL_DRIVER_APIV2_JSON_CODEC_H_
