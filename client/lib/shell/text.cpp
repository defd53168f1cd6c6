/*
 * Text helpers for completion. They decide whether a name can be written bare by running the
 * shell's own lexer and parser on it, and quote it when it cannot. They also lower-case Unicode
 * text, match a typed token against a name, and build completion lines from prefix parts.
 */
#include "client/lib/shell/text.h"

#include <utf8proc.h>
#include <antlr4-runtime.h>

#include "client/lib/parser/RivuDarivLexer.h"
#include "client/lib/parser/RivuDarivParser.h"
#include "client/lib/parser/recognizers.h"
#include "platform/strings/strings.h"

namespace cvql::shell {
namespace {

std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += parts[i];
  return out;
}

// For example, my'db with quote ' gives 'my''db'.
std::string Double(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

using P = parser::RivuDarivParser;

// Whether `text` is one token, written bare, that `rule` takes whole.
template <typename Rule>
bool ReadsBareAs(std::string_view text, Rule rule) {
  // Any failure, from opening the input to a lexer or parser exception, answers false, so the name
  // gets quoted. "my db" fails at the token-count or text check.
  auto input = parser::NewCharStream(text);
  if (!input.has_value()) return false;
  auto lexer = parser::NewRivuDarivLexer(input->get());
  lexer->removeErrorListeners();
  antlr4::CommonTokenStream tokens(lexer.get());
  try {
    tokens.fill();
  } catch (const std::exception&) {
    return false;
  }
  // One token and EOF; characters the lexer skipped leave the text short.
  if (tokens.size() != 2) return false;
  const antlr4::Token* token = tokens.get(0);
  const size_t type = token->getType();
  // A quoted identifier is not taken bare, because written bare its quotes would be read as
  // quoting.
  if (token->getText() != text || type == P::QUOTED_IDENTIFIER || type == P::BACKQUOTED_IDENTIFIER) {
    return false;
  }
  auto p = parser::NewRivuDarivParser(&tokens);
  p->removeErrorListeners();
  try {
    rule(*p);
  } catch (const std::exception&) {
    return false;
  }
  // The rule must succeed and consume the whole token, leaving EOF next.
  return p->getNumberOfSyntaxErrors() == 0 && tokens.LA(1) == antlr4::Token::EOF;
}

}  // namespace

std::string IdentifierText(std::string_view name) {
  if (ReadsBareAs(name, [](P& p) { p.identifier(); })) return std::string(name);
  return QuoteIdentifier(name);
}

std::string OrgNameOrIDText(std::string_view name) {
  if (ReadsBareAs(name, [](P& p) { p.orgNameOrID(); })) return std::string(name);
  return QuoteIdentifier(name);
}

std::string TrimSpace(std::string_view text) { return std::string(strings::Trim(text)); }

std::string ToLower(std::string_view text) {
  // Unicode lower case; bytes that are no valid UTF-8 are kept as they are.
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    // An invalid sequence (n <= 0) copies one byte and resyncs at the next one. A valid code point
    // is lower-cased and re-encoded in at most four bytes.
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

std::string QuoteString(std::string_view text) { return Double(text, '\''); }

void appendCompletion(const std::vector<std::string>& prefix, size_t drop, std::string_view completion,
                      std::vector<std::string>& list) {
  const std::string joined = Join(prefix, prefix.size());
  // When the joined prefix already ends with the completion, the line is offered unchanged. An
  // empty completion always takes this path.
  if (joined.ends_with(completion)) {
    list.push_back(joined);
    return;
  }
  // drop counts the trailing parts that the completion replaces, clamped at none kept. For parts
  // "USE", " ", "sa" with drop 1, "USE " is kept and trimmed, giving "USE sales".
  const size_t keep = drop >= prefix.size() ? 0 : prefix.size() - drop;
  list.push_back(TrimSpace(TrimSpace(Join(prefix, keep)) + " " + std::string(completion)));
}

bool matchTokenPrefix(const antlr4::Token& token, std::string_view name) {
  const size_t type = token.getType();
  // Whitespace and end of input pass every name. Otherwise both sides are normalised, so the token
  // Sal matches sales.
  if (type == parser::RivuDarivLexer::WS || type == antlr4::Token::EOF) return true;
  return normalizeIdentifer(name).starts_with(normalizeIdentifer(token.getText()));
}

std::string normalizeIdentifer(std::string_view text) {
  std::string t = TrimSpace(text);
  // Text opening with a double quote or backquote loses its first and last characters and keeps
  // its case. Other text is lower-cased: My becomes my, and "My" becomes My.
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '`')) return t.substr(1, t.size() - 2);
  return ToLower(t);
}

}  // namespace cvql::shell
