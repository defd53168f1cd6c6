/*
 * Compiles a validation expression in three stages and evaluates the result against protobuf
 * messages through reflection. Lexer turns the text into tokens ending in a kEnd token. Parser, a
 * recursive-descent parser over the levels ||, &&, relation, unary, member and primary, builds a
 * tree of shared, immutable Nodes, gives each a static Type and rejects ill-typed input with an
 * offset into the text. Eval walks that tree with an Env binding `this`, relying on the
 * compile-time checks to pick the variant alternatives it reads. The Program's EvalMessage or
 * EvalField must bind `this` the way its Compile function typed it.
 */
#include "common/protobuf/validate/cel.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <re2/re2.h>

#include "platform/strings/utf8.h"

namespace cvql::schema::cel {

namespace pb = google::protobuf;

namespace internal {

// Static type of an expression. Its order matches Value's alternatives, because Primary turns a
// literal's variant index straight into a Kind.
enum class Kind { kNull, kBool, kInt, kUint, kDouble, kString, kBytes, kMessage };

// Wraps byte data so that it is a variant alternative distinct from std::string, keeping bytes and
// strings apart in typing and comparison.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// Alternatives in the order of Kind.
using Value =
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Bytes, const pb::Message*>;

// message is set only for kMessage, naming the descriptor whose fields may be selected; for other
// kinds it stays null.
struct Type {
  Kind kind = Kind::kNull;
  const pb::Descriptor* message = nullptr;
};

enum class Op {
  kLiteral,
  kThis,
  kSelect,
  kHas,
  kMatches,
  kSize,
  kStartsWith,
  kEndsWith,
  kContains,
  kNot,
  kNeg,
  kAnd,
  kOr,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
};

// One node of the compiled tree; which members matter depends on op, and args holds the operands
// in source order, with the receiver first for method calls. Nodes are const once built and
// shared, so copies of a Program share one tree.
struct Node {
  Op op = Op::kLiteral;
  Type type;
  Value literal;
  const pb::FieldDescriptor* field = nullptr;  // kSelect, kHas
  std::shared_ptr<const RE2> pattern;          // kMatches
  std::vector<std::shared_ptr<const Node>> args;
};

}  // namespace internal

namespace {

using internal::Bytes;
using internal::Kind;
using internal::Node;
using internal::Op;
using internal::Type;
using internal::Value;
using NodePtr = std::shared_ptr<const Node>;

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kUint: return "uint";
    case Kind::kDouble: return "double";
    case Kind::kString: return "string";
    case Kind::kBytes: return "bytes";
    case Kind::kMessage: return "message";
  }
  return "?";
}

// Any two numeric kinds may be compared with each other.
bool IsNumeric(Kind k) { return k == Kind::kInt || k == Kind::kUint || k == Kind::kDouble; }

// Wrapper records read as their value, or null when absent.
std::optional<Kind> WrapperKind(const pb::Descriptor* d) {
  const std::string& n = d->full_name();
  if (n == "google.protobuf.StringValue") return Kind::kString;
  if (n == "google.protobuf.BytesValue") return Kind::kBytes;
  if (n == "google.protobuf.BoolValue") return Kind::kBool;
  if (n == "google.protobuf.Int32Value" || n == "google.protobuf.Int64Value") return Kind::kInt;
  if (n == "google.protobuf.UInt32Value" || n == "google.protobuf.UInt64Value") return Kind::kUint;
  if (n == "google.protobuf.FloatValue" || n == "google.protobuf.DoubleValue") return Kind::kDouble;
  return std::nullopt;
}

// Enums are typed int, 32-bit integers share the 64-bit kinds, bytes fields get kBytes though
// stored as strings, and wrapper messages take their value's kind, so a wrapped count compares
// against a number. An unknown C++ type gives the default kNull.
Type TypeOfField(const pb::FieldDescriptor* f) {
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL: return {Kind::kBool};
    case pb::FieldDescriptor::CPPTYPE_INT32:
    case pb::FieldDescriptor::CPPTYPE_INT64:
    case pb::FieldDescriptor::CPPTYPE_ENUM: return {Kind::kInt};
    case pb::FieldDescriptor::CPPTYPE_UINT32:
    case pb::FieldDescriptor::CPPTYPE_UINT64: return {Kind::kUint};
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: return {Kind::kDouble};
    case pb::FieldDescriptor::CPPTYPE_STRING:
      return {f->type() == pb::FieldDescriptor::TYPE_BYTES ? Kind::kBytes : Kind::kString};
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      if (auto k = WrapperKind(f->message_type())) return {*k};
      return {Kind::kMessage, f->message_type()};
  }
  return {};
}

// Reads a singular field as a value.
Value ReadField(const pb::Message& m, const pb::FieldDescriptor* f) {
  const pb::Reflection* r = m.GetReflection();
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(m, f);
    // Widens to the variant's 64-bit and double forms, matching the kinds TypeOfField assigns.
    case pb::FieldDescriptor::CPPTYPE_INT32: return static_cast<int64_t>(r->GetInt32(m, f));
    case pb::FieldDescriptor::CPPTYPE_INT64: return r->GetInt64(m, f);
    case pb::FieldDescriptor::CPPTYPE_ENUM: return static_cast<int64_t>(r->GetEnumValue(m, f));
    case pb::FieldDescriptor::CPPTYPE_UINT32: return static_cast<uint64_t>(r->GetUInt32(m, f));
    case pb::FieldDescriptor::CPPTYPE_UINT64: return r->GetUInt64(m, f);
    case pb::FieldDescriptor::CPPTYPE_FLOAT: return static_cast<double>(r->GetFloat(m, f));
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: return r->GetDouble(m, f);
    case pb::FieldDescriptor::CPPTYPE_STRING:
      if (f->type() == pb::FieldDescriptor::TYPE_BYTES) return Bytes{r->GetString(m, f)};
      return r->GetString(m, f);
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
      if (WrapperKind(f->message_type())) {
        // An absent wrapper reads as null, so `this.w == null` tells an absent value from a zero
        // one.
        if (!r->HasField(m, f)) return std::monostate{};
        const pb::Message& w = r->GetMessage(m, f);
        // A wrapper record holds its value in field number 1.
        return ReadField(w, w.GetDescriptor()->FindFieldByNumber(1));
      }
      // Other messages are returned by address; protobuf's GetMessage gives the default instance
      // for an unset field, so selecting through it reads default values.
      return &r->GetMessage(m, f);
    }
  }
  return std::monostate{};
}

// ---- lexer ----

enum class Tok { kEnd, kIdent, kInt, kUint, kDouble, kString, kBytes, kPunct };

// For number, string and bytes tokens value holds the decoded literal and text stays empty; pos is
// the byte offset used in error messages.
struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // identifier, punctuation, or decoded string
  Value value;
  size_t pos = 0;
};

// Scans src_ left to right, advancing i_; the viewed text must outlive Run.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // Returns every token followed by a kEnd token, which the Parser relies on so that Peek never
  // reads past the end.
  Result<std::vector<Token>> Run() {
    std::vector<Token> out;
    for (;;) {
      while (i_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[i_]))) ++i_;
      Token t;
      t.pos = i_;
      if (i_ >= src_.size()) {
        out.push_back(t);
        return out;
      }
      const char c = src_[i_];
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        // A 'b' or 'B' directly before a quote opens a bytes literal, so b"ab" is a two-byte Bytes
        // value while b alone or bx is an identifier.
        if ((c == 'b' || c == 'B') && i_ + 1 < src_.size() && (src_[i_ + 1] == '"' || src_[i_ + 1] == '\'')) {
          ++i_;
          CVQL_ASSIGN_OR_RETURN(std::string s, String());
          t.kind = Tok::kBytes;
          t.value = Bytes{std::move(s)};
        } else {
          size_t j = i_;
          while (j < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[j])) || src_[j] == '_'))
            ++j;
          t.kind = Tok::kIdent;
          t.text = std::string(src_.substr(i_, j - i_));
          i_ = j;
        }
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        // A number starts with a digit; a leading '-' is a separate token that the parser turns
        // into negation.
        CVQL_RETURN_IF_ERROR(Number(t));
      } else if (c == '"' || c == '\'') {
        CVQL_ASSIGN_OR_RETURN(std::string s, String());
        t.kind = Tok::kString;
        t.value = std::move(s);
      } else {
        // Two-character operators are tried first so that "<=" becomes one token rather than '<'
        // then '='; a lone '=', '&' or '|' fails as an unexpected character.
        static constexpr std::string_view kTwo[] = {"&&", "||", "==", "!=", "<=", ">="};
        t.kind = Tok::kPunct;
        for (auto op : kTwo) {
          if (src_.substr(i_, 2) == op) t.text = std::string(op);
        }
        if (t.text.empty()) {
          if (std::string_view("()!<>.,-").find(c) == std::string_view::npos) {
            return Unexpected(Errorf("unexpected character '{}' at offset {}", c, i_));
          }
          t.text = std::string(1, c);
        }
        i_ += t.text.size();
      }
      out.push_back(std::move(t));
    }
  }

 private:
  // Consumes the longest numeric literal at i_ and stores its kind and value in t. Hex takes
  // integer digits only, and a '.' counts as a fraction only when a digit follows it, so `1.x`
  // lexes as 1, '.', x.
  Status Number(Token& t) {
    size_t j = i_;
    bool is_double = false;
    if (src_.substr(j, 2) == "0x" || src_.substr(j, 2) == "0X") {
      j += 2;
      while (j < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[j]))) ++j;
    } else {
      while (j < src_.size() && std::isdigit(static_cast<unsigned char>(src_[j]))) ++j;
      if (j < src_.size() && src_[j] == '.' && j + 1 < src_.size() &&
          std::isdigit(static_cast<unsigned char>(src_[j + 1]))) {
        is_double = true;
        ++j;
        while (j < src_.size() && std::isdigit(static_cast<unsigned char>(src_[j]))) ++j;
      }
      if (j < src_.size() && (src_[j] == 'e' || src_[j] == 'E')) {
        is_double = true;
        ++j;
        if (j < src_.size() && (src_[j] == '+' || src_[j] == '-')) ++j;
        while (j < src_.size() && std::isdigit(static_cast<unsigned char>(src_[j]))) ++j;
      }
    }
    const std::string digits(src_.substr(i_, j - i_));
    // The std::sto* calls throw on text they cannot convert or on values out of range, which
    // becomes the bad-number error; base 0 lets them read the 0x prefix, so "0x1F" gives 31.
    try {
      if (is_double) {
        t.kind = Tok::kDouble;
        t.value = std::stod(digits);
      } else if (j < src_.size() && (src_[j] == 'u' || src_[j] == 'U')) {
        ++j;
        t.kind = Tok::kUint;
        t.value = static_cast<uint64_t>(std::stoull(digits, nullptr, 0));
      } else {
        t.kind = Tok::kInt;
        t.value = static_cast<int64_t>(std::stoll(digits, nullptr, 0));
      }
    } catch (const std::exception&) {
      return Unexpected(Errorf("bad number \"{}\" at offset {}", digits, i_));
    }
    i_ = j;
    return {};
  }

  // Reads a quoted literal starting at the quote at i_ and decodes the listed backslash escapes.
  // Either quote character may open it and only the same one closes it, so 'say "hi"' needs no
  // escapes.
  Result<std::string> String() {
    const size_t start = i_;
    const char quote = src_[i_++];
    std::string out;
    while (i_ < src_.size() && src_[i_] != quote) {
      char c = src_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash at the very end leaves the loop with i_ at the end, which is reported as
      // unterminated.
      if (i_ >= src_.size()) break;
      c = src_[i_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\':
        case '"':
        case '\'':
        case '?':
        case '`': out += c; break;
        default: return Unexpected(Errorf("unsupported escape \\{} in string at offset {}", c, start));
      }
    }
    if (i_ >= src_.size()) return Unexpected(Errorf("unterminated string at offset {}", start));
    ++i_;
    return out;
  }

  std::string_view src_;
  size_t i_ = 0;
};

// ---- parser and checker ----

class Parser {
 public:
  // self_ is the Type given to `this`; pos_ indexes toks_, and every parsing method returns the
  // first error it meets.
  Parser(std::vector<Token> tokens, Type self) : toks_(std::move(tokens)), self_(self) {}

  Result<NodePtr> Run() {
    CVQL_ASSIGN_OR_RETURN(NodePtr n, Or());
    // Demands that the whole input was consumed and that the result is bool, so a bare `this` on
    // an int field fails with "expression gives int, not bool".
    if (Peek().kind != Tok::kEnd) return Fail("unexpected '" + Describe(Peek()) + "'");
    if (n->type.kind != Kind::kBool) {
      return Unexpected(Errorf("expression gives {}, not bool", KindName(n->type.kind)));
    }
    return n;
  }

 private:
  const Token& Peek() const { return toks_[pos_]; }
  bool IsPunct(std::string_view p) const { return Peek().kind == Tok::kPunct && Peek().text == p; }
  bool Accept(std::string_view p) {
    if (!IsPunct(p)) return false;
    ++pos_;
    return true;
  }
  // Literal tokens carry no text, hence "literal".
  static std::string Describe(const Token& t) {
    return t.kind == Tok::kEnd ? "end" : t.text.empty() ? "literal" : t.text;
  }
  // Errors carry the offset of the current token, so callers must not advance past the offending
  // token before calling Fail.
  std::unexpected<Error> Fail(const std::string& what) const {
    return Unexpected(Errorf("{} at offset {}", what, Peek().pos));
  }
  Status Expect(std::string_view p) {
    if (!Accept(p)) return Fail("expected '" + std::string(p) + "', found '" + Describe(Peek()) + "'");
    return {};
  }

  static NodePtr Make(Op op, Type type, std::vector<NodePtr> args = {}) {
    auto n = std::make_shared<Node>();
    n->op = op;
    n->type = type;
    n->args = std::move(args);
    return n;
  }

  Status WantBool(const NodePtr& n, std::string_view op) const {
    if (n->type.kind != Kind::kBool) {
      return Fail(fmt::format("operand of {} is {}, not bool", op, KindName(n->type.kind)));
    }
    return {};
  }

  // Left-associative: a || b || c builds Or(Or(a, b), c). Both operands are parsed before their
  // types are checked, so a type error is reported at the offset after the right operand.
  Result<NodePtr> Or() {
    CVQL_ASSIGN_OR_RETURN(NodePtr left, And());
    while (Accept("||")) {
      CVQL_ASSIGN_OR_RETURN(NodePtr right, And());
      CVQL_RETURN_IF_ERROR(WantBool(left, "||"));
      CVQL_RETURN_IF_ERROR(WantBool(right, "||"));
      left = Make(Op::kOr, {Kind::kBool}, {left, right});
    }
    return left;
  }

  Result<NodePtr> And() {
    CVQL_ASSIGN_OR_RETURN(NodePtr left, Relation());
    while (Accept("&&")) {
      CVQL_ASSIGN_OR_RETURN(NodePtr right, Relation());
      CVQL_RETURN_IF_ERROR(WantBool(left, "&&"));
      CVQL_RETURN_IF_ERROR(WantBool(right, "&&"));
      left = Make(Op::kAnd, {Kind::kBool}, {left, right});
    }
    return left;
  }

  // Relations chain left to right, so `1 < 2 < 3` compares a bool with an int and fails.
  Result<NodePtr> Relation() {
    CVQL_ASSIGN_OR_RETURN(NodePtr left, Unary());
    static constexpr std::pair<std::string_view, Op> kOps[] = {
        {"==", Op::kEq}, {"!=", Op::kNe}, {"<", Op::kLt}, {"<=", Op::kLe}, {">", Op::kGt}, {">=", Op::kGe}};
    for (;;) {
      const Op* op = nullptr;
      std::string_view text;
      // Each listed operator is a whole token of its own, so at most one entry matches.
      for (const auto& [t, o] : kOps) {
        if (IsPunct(t)) {
          op = &o;
          text = t;
        }
      }
      if (op == nullptr) return left;
      ++pos_;
      CVQL_ASSIGN_OR_RETURN(NodePtr right, Unary());
      const Kind a = left->type.kind, b = right->type.kind;
      const bool equality = *op == Op::kEq || *op == Op::kNe;
      // Equality allows like kinds other than message, any mix of int, uint and double, and null
      // against anything; ordering allows like or numeric kinds but not bool or null. So 1 == 1u
      // and this.w == null pass, while true < false or comparing two messages fail.
      bool ok = (a == b && a != Kind::kMessage) || (IsNumeric(a) && IsNumeric(b));
      if (equality)
        ok = ok || a == Kind::kNull || b == Kind::kNull;
      else
        ok = ok && a != Kind::kBool && a != Kind::kNull;
      if (!ok) {
        return Fail(fmt::format("cannot compare {} {} {}", KindName(a), text, KindName(b)));
      }
      left = Make(*op, {Kind::kBool}, {left, right});
    }
  }

  // Prefix operators nest by recursion, so !!x is Not(Not(x)). Negation keeps its operand's type
  // and rejects uint: -1u fails while -1 and -1.5 pass.
  Result<NodePtr> Unary() {
    if (Accept("!")) {
      CVQL_ASSIGN_OR_RETURN(NodePtr n, Unary());
      CVQL_RETURN_IF_ERROR(WantBool(n, "!"));
      return Make(Op::kNot, {Kind::kBool}, {n});
    }
    if (Accept("-")) {
      CVQL_ASSIGN_OR_RETURN(NodePtr n, Unary());
      if (n->type.kind != Kind::kInt && n->type.kind != Kind::kDouble) {
        return Fail(fmt::format("cannot negate {}", KindName(n->type.kind)));
      }
      return Make(Op::kNeg, n->type, {n});
    }
    return Member();
  }

  // Handles a chain of '.name' suffixes. A name followed by '(' is a method call whose receiver
  // becomes the first argument, so this.s.startsWith("a") equals startsWith(this.s, "a");
  // otherwise it is a field the operand's message type must define.
  Result<NodePtr> Member() {
    CVQL_ASSIGN_OR_RETURN(NodePtr n, Primary());
    while (Accept(".")) {
      if (Peek().kind != Tok::kIdent) return Fail("expected a name after '.'");
      const std::string name = toks_[pos_++].text;
      if (IsPunct("(")) {
        CVQL_ASSIGN_OR_RETURN(std::vector<NodePtr> args, Args());
        args.insert(args.begin(), n);
        CVQL_ASSIGN_OR_RETURN(n, Call(name, std::move(args)));
        continue;
      }
      if (n->type.kind != Kind::kMessage) {
        return Fail(fmt::format("cannot select '{}' from {}", name, KindName(n->type.kind)));
      }
      const pb::FieldDescriptor* f = n->type.message->FindFieldByName(name);
      if (f == nullptr) {
        return Fail(fmt::format("no field '{}' in {}", name, n->type.message->full_name()));
      }
      // Repeated fields would read as lists or maps, which Value cannot hold.
      if (f->is_repeated()) return Fail(fmt::format("field '{}' is a list or map, not supported here", name));
      auto sel = std::make_shared<Node>();
      sel->op = Op::kSelect;
      sel->type = TypeOfField(f);
      sel->field = f;
      sel->args = {n};
      n = sel;
    }
    return n;
  }

  // Parses a parenthesised, comma-separated list of full expressions; "()" gives no arguments.
  Result<std::vector<NodePtr>> Args() {
    CVQL_RETURN_IF_ERROR(Expect("("));
    std::vector<NodePtr> args;
    if (Accept(")")) return args;
    for (;;) {
      CVQL_ASSIGN_OR_RETURN(NodePtr a, Or());
      args.push_back(std::move(a));
      if (Accept(")")) return args;
      CVQL_RETURN_IF_ERROR(Expect(","));
    }
  }

  // Checks a call's arity and argument kinds and builds its node; the function and method forms
  // both reach here with the same argument list.
  Result<NodePtr> Call(const std::string& name, std::vector<NodePtr> args) {
    auto want = [&](size_t n, std::initializer_list<Kind> kinds) -> Status {
      if (args.size() != n) return Fail(fmt::format("{}() takes {} argument(s)", name, n));
      size_t i = 0;
      for (Kind k : kinds) {
        if (args[i]->type.kind != k) {
          return Fail(fmt::format("argument {} of {}() is {}, not {}", i + 1, name,
                                  KindName(args[i]->type.kind), KindName(k)));
        }
        ++i;
      }
      return {};
    };
    if (name == "has") {
      // Keeps the selected field and the selection's operand, the message, so evaluation asks that
      // message for presence instead of reading the field.
      if (args.size() != 1 || args[0]->op != Op::kSelect) return Fail("has() takes one field selection");
      auto n = std::make_shared<Node>();
      n->op = Op::kHas;
      n->type = {Kind::kBool};
      n->field = args[0]->field;
      n->args = {args[0]->args[0]};
      return NodePtr(n);
    }
    if (name == "matches") {
      CVQL_RETURN_IF_ERROR(want(2, {Kind::kString, Kind::kString}));
      // The pattern must be a literal so it is compiled once, here; want() already proved it a
      // string, so the std::get below finds a std::string.
      if (args[1]->op != Op::kLiteral) return Fail("the pattern of matches() must be a string literal");
      const std::string& pattern = std::get<std::string>(args[1]->literal);
      // RE2::Quiet keeps RE2 from logging a bad pattern, whose error goes into the compile error
      // instead.
      auto re = std::make_shared<const RE2>(pattern, RE2::Quiet);
      if (!re->ok()) return Fail(fmt::format("bad pattern \"{}\": {}", pattern, re->error()));
      auto n = std::make_shared<Node>();
      n->op = Op::kMatches;
      n->type = {Kind::kBool};
      n->pattern = std::move(re);
      // Only the text stays an argument; the compiled pattern lives in the node.
      n->args = {args[0]};
      return NodePtr(n);
    }
    if (name == "size") {
      if (args.size() != 1 || (args[0]->type.kind != Kind::kString && args[0]->type.kind != Kind::kBytes)) {
        return Fail("size() takes one string or bytes");
      }
      return Make(Op::kSize, {Kind::kInt}, std::move(args));
    }
    static constexpr std::pair<std::string_view, Op> kStringOps[] = {
        {"startsWith", Op::kStartsWith}, {"endsWith", Op::kEndsWith}, {"contains", Op::kContains}};
    for (const auto& [n, op] : kStringOps) {
      if (name == n) {
        CVQL_RETURN_IF_ERROR(want(2, {Kind::kString, Kind::kString}));
        return Make(op, {Kind::kBool}, std::move(args));
      }
    }
    return Fail("unknown function '" + name + "'");
  }

  // Literal tokens become literal nodes typed by their variant index. An identifier is a call when
  // '(' follows, else one of this, true, false or null.
  Result<NodePtr> Primary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::kInt:
      case Tok::kUint:
      case Tok::kDouble:
      case Tok::kString:
      case Tok::kBytes: {
        auto n = std::make_shared<Node>();
        n->op = Op::kLiteral;
        n->literal = t.value;
        n->type = {static_cast<Kind>(t.value.index())};
        ++pos_;
        return NodePtr(n);
      }
      case Tok::kIdent: {
        const std::string name = t.text;
        ++pos_;
        if (IsPunct("(")) {
          CVQL_ASSIGN_OR_RETURN(std::vector<NodePtr> args, Args());
          return Call(name, std::move(args));
        }
        auto n = std::make_shared<Node>();
        if (name == "this") {
          n->op = Op::kThis;
          n->type = self_;
        } else if (name == "true" || name == "false") {
          // The node keeps the default kLiteral op, so Eval returns this bool.
          n->literal = name == "true";
          n->type = {Kind::kBool};
        } else if (name == "null") {
          // The literal stays the default monostate, which Eval returns as null.
          n->type = {Kind::kNull};
        } else {
          // Steps back so the error offset points at the unknown name, not the token after it.
          --pos_;
          return Fail("unknown name '" + name + "'");
        }
        return NodePtr(n);
      }
      case Tok::kPunct:
        if (Accept("(")) {
          CVQL_ASSIGN_OR_RETURN(NodePtr n, Or());
          CVQL_RETURN_IF_ERROR(Expect(")"));
          return n;
        }
        // Any other punctuation, like the end of input, falls to the error below.
        [[fallthrough]];
      case Tok::kEnd: break;
    }
    return Fail("unexpected '" + Describe(t) + "'");
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  Type self_;
};

// ---- evaluation ----

struct Env {
  // Binds `this` for Eval: self for a message, or owner plus field for a scalar or wrapper read on
  // demand; only one form is set.
  const pb::Message* self = nullptr;   // `this` as a message
  const pb::Message* owner = nullptr;  // `this` as a scalar field of owner
  const pb::FieldDescriptor* field = nullptr;
};

// Returns -1, 0 or 1. Two ints or two uints compare exactly; any mix goes through long double, so
// int -1 against uint 0 gives -1 instead of wrapping to a huge unsigned value.
int CompareNumbers(const Value& a, const Value& b) {
  auto as_double = [](const Value& v) {
    if (auto* i = std::get_if<int64_t>(&v)) return static_cast<long double>(*i);
    if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<long double>(*u);
    return static_cast<long double>(std::get<double>(v));
  };
  if (a.index() == b.index() && std::holds_alternative<int64_t>(a)) {
    return std::get<int64_t>(a) < std::get<int64_t>(b) ? -1 : std::get<int64_t>(a) > std::get<int64_t>(b);
  }
  if (a.index() == b.index() && std::holds_alternative<uint64_t>(a)) {
    return std::get<uint64_t>(a) < std::get<uint64_t>(b) ? -1 : std::get<uint64_t>(a) > std::get<uint64_t>(b);
  }
  const long double x = as_double(a), y = as_double(b);
  return x < y ? -1 : x > y;
}

// Orders values for the relational operators; the checker lets only like kinds or numbers reach
// here, so a string's partner is a string. Strings and bytes compare lexicographically byte by
// byte.
int Compare(const Value& a, const Value& b) {
  if (auto* s = std::get_if<std::string>(&a)) return s->compare(std::get<std::string>(b));
  if (auto* s = std::get_if<Bytes>(&a)) return s->data.compare(std::get<Bytes>(b).data);
  return CompareNumbers(a, b);
}

// Null equals only null; numbers compare by value across kinds, so 1 == 1.0 and 1u == 1 hold;
// other values need the same alternative and equal contents.
bool Equal(const Value& a, const Value& b) {
  const bool an = std::holds_alternative<std::monostate>(a), bn = std::holds_alternative<std::monostate>(b);
  if (an || bn) return an && bn;
  const auto numeric = [](const Value& v) {
    return std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v) ||
           std::holds_alternative<double>(v);
  };
  if (numeric(a) && numeric(b)) return CompareNumbers(a, b) == 0;
  return a == b;
}

// Evaluates a checked tree recursively; each case reads the alternative that its operands' static
// types promise.
Value Eval(const Node& n, const Env& env) {
  switch (n.op) {
    case Op::kLiteral: return n.literal;
    case Op::kThis:
      // Without a bound message, reads the bound field from its owner, which yields null for an
      // absent wrapper.
      if (env.self != nullptr) return env.self;
      return ReadField(*env.owner, env.field);
    case Op::kSelect: {
      const Value m = Eval(*n.args[0], env);
      // The operand was typed as a message, so it evaluates to a message pointer.
      return ReadField(*std::get<const pb::Message*>(m), n.field);
    }
    case Op::kHas: {
      const pb::Message& m = *std::get<const pb::Message*>(Eval(*n.args[0], env));
      const pb::Reflection* r = m.GetReflection();
      // For proto3 scalars without presence this is "holds a non-default value".
      return r->HasField(m, n.field);
    }
    // PartialMatch finds the pattern anywhere in the text unless it is anchored:
    // "abc".matches("b") is true, "abc".matches("^b") false.
    case Op::kMatches: return RE2::PartialMatch(std::get<std::string>(Eval(*n.args[0], env)), *n.pattern);
    case Op::kSize: {
      const Value v = Eval(*n.args[0], env);
      if (auto* s = std::get_if<std::string>(&v))
        return static_cast<int64_t>(strings::Utf8CodePointCount(*s));
      return static_cast<int64_t>(std::get<Bytes>(v).data.size());
    }
    case Op::kStartsWith:
    case Op::kEndsWith:
    case Op::kContains: {
      const std::string s = std::get<std::string>(Eval(*n.args[0], env));
      const std::string t = std::get<std::string>(Eval(*n.args[1], env));
      // An empty t matches any s in all three tests.
      if (n.op == Op::kStartsWith) return s.starts_with(t);
      if (n.op == Op::kEndsWith) return s.ends_with(t);
      return s.find(t) != std::string::npos;
    }
    case Op::kNot: return !std::get<bool>(Eval(*n.args[0], env));
    case Op::kNeg: {
      const Value v = Eval(*n.args[0], env);
      if (auto* i = std::get_if<int64_t>(&v)) return -*i;
      return -std::get<double>(v);
    }
    // C++ && and || skip the right operand once the left decides the result, so that side's fields
    // are not read.
    case Op::kAnd: return std::get<bool>(Eval(*n.args[0], env)) && std::get<bool>(Eval(*n.args[1], env));
    case Op::kOr: return std::get<bool>(Eval(*n.args[0], env)) || std::get<bool>(Eval(*n.args[1], env));
    case Op::kEq: return Equal(Eval(*n.args[0], env), Eval(*n.args[1], env));
    case Op::kNe: return !Equal(Eval(*n.args[0], env), Eval(*n.args[1], env));
    case Op::kLt: return Compare(Eval(*n.args[0], env), Eval(*n.args[1], env)) < 0;
    case Op::kLe: return Compare(Eval(*n.args[0], env), Eval(*n.args[1], env)) <= 0;
    case Op::kGt: return Compare(Eval(*n.args[0], env), Eval(*n.args[1], env)) > 0;
    case Op::kGe: return Compare(Eval(*n.args[0], env), Eval(*n.args[1], env)) >= 0;
  }
  return false;
}

// The whole text is lexed before parsing, so a lexical error anywhere is reported ahead of any
// parse error.
Result<NodePtr> Compile(std::string_view expression, Type self) {
  CVQL_ASSIGN_OR_RETURN(std::vector<Token> tokens, Lexer(expression).Run());
  return Parser(std::move(tokens), self).Run();
}

}  // namespace

Result<Program> CompileForMessage(std::string_view expression, const pb::Descriptor* type) {
  CVQL_ASSIGN_OR_RETURN(NodePtr root, Compile(expression, {Kind::kMessage, type}));
  Program p;
  p.root_ = std::move(root);
  return p;
}

Result<Program> CompileForField(std::string_view expression, const pb::FieldDescriptor* field) {
  // `this` would be a list or map, which the checker has no type for.
  if (field->is_repeated()) {
    return Unexpected(Errorf("rules on the list or map {} are not supported", field->full_name()));
  }
  // A wrapper field is typed as its value's kind, a plain message field as that message.
  CVQL_ASSIGN_OR_RETURN(NodePtr root, Compile(expression, TypeOfField(field)));
  Program p;
  p.root_ = std::move(root);
  return p;
}

// self must be of the descriptor compiled for; the root is bool because Parser::Run demanded it.
Result<bool> Program::EvalMessage(const pb::Message& self) const {
  Env env;
  env.self = &self;
  return std::get<bool>(Eval(*root_, env));
}

Result<bool> Program::EvalField(const pb::Message& owner, const pb::FieldDescriptor* field) const {
  Env env;
  // Must agree with CompileForField's typing: plain message fields bind the sub-message, the
  // default instance when unset, while scalar and wrapper fields are read through the owner so an
  // absent wrapper becomes null.
  if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && !WrapperKind(field->message_type())) {
    env.self = &owner.GetReflection()->GetMessage(owner, field);
  } else {
    env.owner = &owner;
    env.field = field;
  }
  return std::get<bool>(Eval(*root_, env));
}

}  // namespace cvql::schema::cel
