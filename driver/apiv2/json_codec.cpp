/*
 * Implements the text side of the JSON codec. AppendQuoted escapes strings for writing. Parser
 * walks one input with a single offset pos_ and a nesting counter depth_. Reader turns its path_
 * into field names for error texts. Parser calls follow the value's kind: Peek, then the matching
 * Read or Begin call, then NextElement or NextKey until it returns false, which also closes the
 * container. Every failure throws DecodeFailure, and a string view handed out may point into the
 * input or into scratch_.
 */
#include "driver/apiv2/json_codec.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace cvql::apiv2::json {

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t n = strings::Utf8SequenceLength(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 break JavaScript readers of the text.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      // E2 80 A8 is U+2028 and E2 80 A9 is U+2029; masking the third byte with 0xFE lets the test
      // above accept both.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

namespace internal {

const char* KindName(Parser::Kind kind) {
  switch (kind) {
    case Parser::Kind::kNull: return "null";
    case Parser::Kind::kBool: return "bool";
    case Parser::Kind::kString: return "string";
    case Parser::Kind::kArray: return "array";
    case Parser::Kind::kObject: return "object";
    case Parser::Kind::kNumber: break;
  }
  return "number";
}

void Parser::SyntaxError(std::string_view what) const {
  std::string near = pos_ < text_.size() ? fmt::format("at offset {}", pos_) : "at the end of the input";
  throw DecodeFailure{fmt::format("json: syntax error {}: {}", near, what)};
}

// Decides the kind from the first character only; the whole literal or number is checked later by
// the Read call, so "tru" passes here and fails in ReadLiteral.
Parser::Kind Parser::Peek() {
  SkipBlanks();
  if (pos_ >= text_.size()) SyntaxError("unexpected end of input, a value was expected");
  switch (text_[pos_]) {
    case 'n': return Kind::kNull;
    case 't':
    case 'f': return Kind::kBool;
    case '"': return Kind::kString;
    case '[': return Kind::kArray;
    case '{': return Kind::kObject;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return Kind::kNumber;
    default: SyntaxError("invalid character, a value was expected");
  }
}

void Parser::ReadLiteral(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) SyntaxError("invalid literal");
  pos_ += word.size();
}

void Parser::ReadNull() { ReadLiteral("null"); }

// Relies on Peek having just returned kBool, so pos_ is on 't' or 'f'.
bool Parser::ReadBool() {
  if (text_[pos_] == 't') {
    ReadLiteral("true");
    return true;
  }
  ReadLiteral("false");
  return false;
}

namespace {

// Offset of the first byte in `text` from `from` on that is a quote, a
// backslash or a control character, looked for eight bytes at a time; the
// text's size when there is none.
size_t FindStringStop(std::string_view text, size_t from) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  // High bit set in each byte below `n` (n <= 0x80); exact in the lowest
  // such byte, which is the one wanted.
  auto below = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHigh; };
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // XOR with a word of repeated '"' or '\\' turns matching bytes into zero, which the test for
    // bytes below 1 finds; the raw word tested against 0x20 finds control bytes.
    uint64_t hit = below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1) | below(w, 0x20);
    if (hit != 0) return i + static_cast<size_t>(std::countr_zero(hit)) / 8;
  }
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
  }
  return i;
}

}  // namespace

// Expects pos_ on the opening quote. A quote as the first stop byte makes a plain string, returned
// as a view of text_ with no copy. A backslash hands the whole string, from its start, to
// ReadStringSlow.
std::string_view Parser::ReadString() {
  size_t start = ++pos_;  // past the opening quote
  // Most texts have no escapes: hand out a view of the input.
  if (size_t i = FindStringStop(text_, start); i < text_.size()) {
    if (text_[i] == '"') {
      pos_ = i + 1;
      return text_.substr(start, i - start);
    }
    if (text_[i] == '\\') return ReadStringSlow(start);
    pos_ = i;
    SyntaxError("control character in a string");
  }
  pos_ = text_.size();
  SyntaxError("unterminated string");
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// Rebuilds the string from start into scratch_, appending runs of plain bytes at once and decoding
// each escape; the view returned points into scratch_, so the next slow read overwrites it.
std::string_view Parser::ReadStringSlow(size_t start) {
  scratch_.clear();
  size_t i = start;
  auto hex4 = [&](size_t at) -> uint32_t {
    // Four bytes must remain before any digit is read, so a string cut inside an escape is
    // reported here rather than read past the end.
    if (text_.size() - at < 4) {
      pos_ = at;
      SyntaxError("truncated \\u escape");
    }
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = HexDigit(text_[at + k]);
      if (d < 0) {
        pos_ = at + k;
        SyntaxError("invalid \\u escape");
      }
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
  };
  while (i < text_.size()) {
    auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      pos_ = i + 1;
      return scratch_;
    }
    if (c < 0x20) {
      pos_ = i;
      SyntaxError("control character in a string");
    }
    if (c != '\\') {
      size_t run = i;
      while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
             static_cast<unsigned char>(text_[run]) >= 0x20) {
        ++run;
      }
      scratch_.append(text_.substr(i, run - i));
      i = run;
      continue;
    }
    // A backslash as the last byte leaves the loop and is reported as an unterminated string.
    if (++i >= text_.size()) break;
    switch (text_[i]) {
      case '"': scratch_.push_back('"'); break;
      case '\\': scratch_.push_back('\\'); break;
      case '/': scratch_.push_back('/'); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        uint32_t cp = hex4(i + 1);
        // i now rests on the escape's last hex digit; the ++i after the switch steps past it.
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(i + 1, 2) != "\\u") {
            pos_ = i + 1;
            SyntaxError("unpaired surrogate in \\u escape");
          }
          uint32_t low = hex4(i + 3);
          if (low < 0xDC00 || low > 0xDFFF) {
            pos_ = i + 3;
            SyntaxError("unpaired surrogate in \\u escape");
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          // Skips the second six-byte escape, again leaving i on its last digit.
          i += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          // A low surrogate with no high one before it is refused.
          pos_ = i;
          SyntaxError("unpaired surrogate in \\u escape");
        }
        AppendCodePoint(scratch_, cp);
        break;
      }
      default: pos_ = i; SyntaxError("invalid escape in a string");
    }
    ++i;
  }
  pos_ = text_.size();
  SyntaxError("unterminated string");
}

// Checks the JSON number grammar without converting: optional minus, a lone 0 or a run of digits,
// optional fraction, optional exponent. A leading 0 is taken alone, so for "012" only "0" is read
// and "12" is left for the next read.
std::string_view Parser::ReadNumber() {
  size_t start = pos_;
  auto digits = [&] {
    size_t from = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ - from;
  };
  if (text_[pos_] == '-') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (digits() == 0) {
    SyntaxError("invalid number");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (digits() == 0) SyntaxError("invalid number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (digits() == 0) SyntaxError("invalid number");
  }
  return text_.substr(start, pos_ - start);
}

// Raises depth_ and steps past the bracket; depth_ comes down again only when NextElement or
// NextKey reads the closing bracket.
void Parser::Enter() {
  if (++depth_ > cvql::json::kMaxNestingDepth) {
    SyntaxError(fmt::format("nested deeper than {} levels", cvql::json::kMaxNestingDepth));
  }
  ++pos_;
}

void Parser::Expect(char c) {
  SkipBlanks();
  if (pos_ >= text_.size() || text_[pos_] != c) SyntaxError(fmt::format("'{}' was expected", c));
  ++pos_;
}

void Parser::BeginArray() { Enter(); }
void Parser::BeginObject() { Enter(); }

// first is kept by the caller: a comma is demanded before every element but the first. For "[1,]"
// the comma is read, true is returned, and the caller's Peek then fails on ']'.
bool Parser::NextElement(bool& first) {
  SkipBlanks();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) Expect(',');
  first = false;
  return true;
}

// Same protocol as NextElement, plus the member name and its colon; key may point into scratch_,
// so it lasts only until the next string is read.
bool Parser::NextKey(bool& first, std::string_view& key) {
  SkipBlanks();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) Expect(',');
  first = false;
  SkipBlanks();
  if (pos_ >= text_.size() || text_[pos_] != '"') SyntaxError("a member name was expected");
  key = ReadString();
  Expect(':');
  return true;
}

// Skips one complete value of any kind without recursion, returning once depth_ is back where it
// started.
void Parser::SkipValue() {
  // Without recursion: a small stack of the open containers' kinds.
  std::array<bool, cvql::json::kMaxNestingDepth + 1> is_object{};
  // is_object[d] tells whether the container open at depth base + d is an object. d runs from 1 up
  // to at most kMaxNestingDepth, which Enter enforces, hence the array's size.
  const int base = depth_;
  auto open = [&](bool object) {
    Enter();
    is_object[static_cast<size_t>(depth_ - base)] = object;
  };
  for (;;) {
    switch (Peek()) {
      case Kind::kNull: ReadNull(); break;
      case Kind::kBool: ReadBool(); break;
      case Kind::kString: ReadString(); break;
      case Kind::kNumber: ReadNumber(); break;
      case Kind::kArray: {
        open(false);
        bool first = true;
        // An empty container is closed by NextElement at once and falls through to the step after
        // a value; otherwise the loop goes on to read its first element.
        if (NextElement(first)) continue;
        break;
      }
      case Kind::kObject: {
        open(true);
        bool first = true;
        std::string_view key;
        if (NextKey(first, key)) continue;
        break;
      }
    }
    // After a value: the next element or member of the innermost open
    // container, or its end.
    bool more = false;
    while (depth_ > base && !more) {
      // false because a value of this container was just read, so a comma or the closing bracket
      // must come next.
      bool first = false;
      std::string_view key;
      more = is_object[static_cast<size_t>(depth_ - base)] ? NextKey(first, key) : NextElement(first);
    }
    if (!more) return;
  }
}

void Parser::ExpectEnd() {
  SkipBlanks();
  if (pos_ != text_.size()) SyntaxError("unexpected text after the document");
}

// Joins the path into a name: steps key "items", index 2, key "name" give ".items[2].name", and
// the leading dot is then dropped.
std::string Reader::Where() const {
  std::string p;
  for (const auto& step : path_) {
    if (step.key != nullptr) {
      p += '.';
      p += step.key;
    } else if (step.is_map) {
      p += '.';
      p += step.map_key;
    } else {
      p += fmt::format("[{}]", step.index);
    }
  }
  if (!p.empty() && p.front() == '.') p.erase(0, 1);
  return p;
}

// Gives messages such as "json: cannot read string of field items[2].name as integer"; at the top
// level the field part is left out.
void Reader::Fail(Parser::Kind kind, const char* want) {
  std::string where = Where();
  throw DecodeFailure{"json: cannot read " + std::string(KindName(kind)) +
                      (where.empty() ? std::string() : " of field " + where) + " as " + want};
}

void Reader::FailText(const std::string& what) {
  std::string where = Where();
  throw DecodeFailure{"json: " + what + (where.empty() ? std::string() : " in field " + where)};
}

}  // namespace internal
}  // namespace cvql::apiv2::json
