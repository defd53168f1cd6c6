/*
 * Escapes bytes a terminal acts on in one pass of Append: ASCII bytes go through a switch of named
 * escapes and then a \xNN test, and bytes from 0x80 up are taken as UTF-8 sequences that are kept
 * whole or escaped. EscapeControls and Quote differ only in the flags they pass. NeedsEscape
 * repeats the same tests without building output, so the three must change together.
 */
#include "platform/strings/escape.h"

#include "platform/strings/strings.h"
#include "platform/strings/utf8.h"

namespace cvql::strings {
namespace {

void AppendHex(std::string& out, std::string_view prefix, unsigned char c) {
  out += prefix;
  out.push_back(HexDigit(c >> 4));
  // HexDigit keeps only the low four bits, so c >> 4 and c give the two digits: 0x1b gives "1b".
  out.push_back(HexDigit(c));
}

void Append(std::string& out, std::string_view text, bool keep_line_feeds, bool quoting) {
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = Utf8SequenceLength(text, i);
      // No well-formed sequence starts here, so only this one byte is escaped. Scanning resumes at
      // the next byte, which may start a valid sequence.
      if (n == 0) {
        AppendHex(out, "\\x", c);
        ++i;
      } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        AppendHex(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
        i += 2;
      } else if (IsDirectionControl(text.substr(i, n))) {
        AppendDirectionEscape(out, text.substr(i, n));
        i += 3;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '\n':
        if (keep_line_feeds) {
          out.push_back('\n');
        } else {
          out += "\\n";
        }
        continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '"':
      case '\\':
        // Only Quote escapes these. With EscapeControls they pass through unchanged.
        if (quoting) out.push_back('\\');
        out.push_back(static_cast<char>(c));
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendHex(out, "\\x", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

void AppendDirectionEscape(std::string& out, std::string_view seq, bool upper) {
  // U+20xx: the last two bytes hold the low byte's 2 + 6 bits.
  const auto low = static_cast<unsigned char>(((seq[1] & 0x03) << 6) | (seq[2] & 0x3F));
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += "\\u20";
  out.push_back(hex[low >> 4]);
  out.push_back(hex[low & 15]);
}

bool NeedsEscape(std::string_view text, bool keep_line_feeds) {
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Tab and carriage return count too, since Append always escapes them. Quote and backslash
      // do not count, matching EscapeControls rather than Quote.
      if ((c < 0x20 && !(c == '\n' && keep_line_feeds)) || c == 0x7F) return true;
      ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(text, i);
    if (n == 0 || (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) ||
        IsDirectionControl(text.substr(i, n))) {
      return true;
    }
    i += n;
  }
  return false;
}

std::string EscapeControls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  Append(out, text, keep_line_feeds, false);
  return out;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  Append(out, text, false, true);
  out.push_back('"');
  return out;
}

}  // namespace cvql::strings
