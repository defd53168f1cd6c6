#include "platform/config/formats.h"
#include "platform/json/limits.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace cvql::config {
namespace {

// What the program stores: plain keys and one login entry per server.
Tree SampleTree() {
  return Tree::parse(R"({
    "cv_server": "http://localhost:8082/v2",
    "default_server": "https://api.example.com/v2",
    "log_human": false,
    "log_level": 0,
    "log_stacktrace": 2,
    "ywjj+/x": {
      "client_config": {"audience": "aud", "clientid": "id 1", "domain": "login.example.com"},
      "token_data": {"accesstoken": "a.b=c", "expiresat": 1700000000,
                     "refreshtoken": "r#1 \"q\"", "tokentype": "bearer"}
    }
  })");
}

// Texts come back as texts in the line formats; compare through them.
Tree AsTexts(const Tree& t) {
  if (t.is_object()) {
    Tree out = Tree::object();
    for (auto it = t.begin(); it != t.end(); ++it) out[it.key()] = AsTexts(*it);
    return out;
  }
  if (t.is_boolean()) return t.get<bool>() ? "true" : "false";
  if (t.is_number_integer()) return std::to_string(t.get<int64_t>());
  return t;
}

TEST(Formats, EveryFormatRoundTripsTheStoredTree) {
  struct Case {
    const char* file;
    bool typed;  // keeps numbers and booleans as such
  } cases[] = {
      {"c.yaml", true},  {"c.yml", true},     {"c.json", true},        {"c.toml", true},
      {"c.hcl", true},   {"c.tfvars", true},  {"c.properties", false}, {"c.props", false},
      {"c.prop", false}, {"c.dotenv", false}, {"c.env", false},        {"c.ini", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto format = FormatForPath(c.file);
    ASSERT_TRUE(format.has_value());
    auto text = Encode(*format, SampleTree());
    ASSERT_TRUE(text.has_value()) << text.error().message();
    auto back = Decode(*format, *text);
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << *text;
    EXPECT_EQ(c.typed ? *back : AsTexts(*back), c.typed ? SampleTree() : AsTexts(SampleTree())) << *text;
  }
}

TEST(Formats, YamlIsWrittenWithSortedKeysAndQuotesAmbiguousTexts) {
  Tree t = Tree::object();
  t["zeta"] = "1";  // a text that reads as a number
  t["alpha"] = 5;
  t["mid"] = "true";  // a text that reads as a boolean
  t["empty"] = "";
  auto text = Encode(Format::kYaml, t);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "alpha: 5\nempty: \"\"\nmid: \"true\"\nzeta: \"1\"\n");
  auto back = Decode(Format::kYaml, *text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
}

TEST(Formats, DecodesHandWrittenFilesAndFoldsKeys) {
  struct Case {
    Format format;
    const char* text;
  } cases[] = {
      {Format::kYaml, "Default_Server: http://x\nLOG_LEVEL: 3\n# comment\n"},
      {Format::kYaml, "base: &lvl 3\ndefault_server: !!str http://x\nlog_level: *lvl\n"},
      {Format::kYaml, "--- {\"default_server\": 'http://x', log_level: 3}\n...\n--- ignored: 1\n"},
      {Format::kJson, R"({"DEFAULT_SERVER": "http://x", "log_level": 3})"},
      {Format::kToml, "# c\ndefault_server = 'http://x' # trailing\nLog_Level = 3\n"},
      {Format::kHcl, "/* c */ default_server = \"http://x\"\n// c\nlog_level = 3\n"},
      {Format::kProperties, "! c\ndefault_server: http://x\nlog_level 3\n"},
      {Format::kDotenv, "export DEFAULT_SERVER=\"http://x\"\nLOG_LEVEL=3 # c\n"},
      {Format::kIni, "; c\nDEFAULT_SERVER = http://x\n[default]\nlog_level = 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = Decode(c.format, c.text);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    EXPECT_EQ((*tree)["default_server"], "http://x");
    EXPECT_EQ(AsTexts((*tree)["log_level"]), "3");
  }
}

TEST(Formats, TomlTextsBeyondAsciiReadInEveryKindOfText) {
  // toml++ is handed ASCII alone; every kind of text keeps its value.
  struct Case {
    const char* text;
    const char* key;
    const char* want;
  } cases[] = {
      {"k = \"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80\"\n", "k", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"k = 'a\\b \"\xc3\xa9\"'\n", "k", "a\\b \"\xc3\xa9\""},
      {"k = \"\"\"\n\xc3\xa9\\\n   \xc3\xa8\"\"\"\n", "k", "\xc3\xa9\xc3\xa8"},
      {"k = '''\n\xc3\xa9\\n\"\"\"x'''''\n", "k", "\xc3\xa9\\n\"\"\"x''"},
      {"\"\xc3\xa9\" = 1 # \xc3\xa9 comment\n", "\xc3\xa9", "1"},
      {"['\xc3\xa9'] # \xe2\x82\xac\nk = 'v'\n", "\xc3\xa9", "{\"k\":\"v\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = Decode(Format::kToml, c.text);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    const Tree& v = (*tree)[c.key];
    EXPECT_EQ(v.is_string() ? v.get<std::string>() : v.dump(), c.want);
  }
  // Bytes that are not UTF-8 and escapes of a character beyond ASCII stay errors.
  EXPECT_FALSE(Decode(Format::kToml, "k = \"\xc3\"\n").has_value());
  EXPECT_FALSE(Decode(Format::kToml, "k = \"\\\xc3\xa9\"\n").has_value());
  // What the fuzzer found: toml++'s look-ahead over a malformed value passed
  // a quote and reached a character beyond ASCII.
  EXPECT_FALSE(Decode(Format::kToml, std::string("\"rn\"=666B!!!f!!!!\x7f\0a!!!!:![\"*!!B\xef\xba\xbf", 35))
                   .has_value());
}

TEST(Formats, NestedTablesInEachSyntax) {
  struct Case {
    Format format;
    const char* text;
  } cases[] = {
      {Format::kToml, "[srv.token_data]\nexpiresat = 12\n"},
      {Format::kToml, "srv = { token_data = { expiresat = 12 } }\n"},
      {Format::kHcl, "srv {\n  token_data {\n    expiresat = 12\n  }\n}\n"},
      {Format::kHcl, "srv \"token_data\" { expiresat = 12 }\n"},
      {Format::kProperties, "srv.token_data.expiresat=12\n"},
      {Format::kIni, "[srv.token_data]\nexpiresat=12\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = Decode(c.format, c.text);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    EXPECT_EQ(AsTexts((*tree)["srv"]["token_data"]["expiresat"]), "12");
  }
}

TEST(Formats, MalformedContentIsAnError) {
  struct Case {
    Format format;
    const char* text;
  } cases[] = {
      {Format::kYaml, "a: [1, 2\n"},
      {Format::kYaml, "- just\n- a list\n"},
      {Format::kYaml, "? [a]\n: 1\n"},
      {Format::kYaml, "a: *missing\n"},
      {Format::kYaml, "a: b\x01\n"},  // control characters, which the parser passed on
      {Format::kYaml, "a: {b\x7f: c}\n"},
      {Format::kJson, "{\"a\": }"},
      {Format::kJson, "[1]"},
      {Format::kToml, "a = \"unterminated\n"},
      {Format::kToml, "a = 1\na.b = 2\n"},
      {Format::kToml, "[[tables]\n"},
      {Format::kToml, "a = 123456789012345678901234567890\n"},  // TOML's integers end at 64 bits
      {Format::kToml, "\xef\xb2\xbfn = 1\n"},  // beyond ASCII outside a text, which toml++ mishandled
      {Format::kToml, "a = \"\"\"\\\xc3\xa9\"\"\"\n"},
      {Format::kHcl, "a {\n b = 1\n"},
      {Format::kHcl, "a \"b\" = 1\n"},  // labels belong to blocks only
      {Format::kHcl, "a = nan\n"},      // HCL has no words for NaN and infinity
      {Format::kHcl, "a = -inf\n"},
      {Format::kHcl, "a = .inf\n"},
      {Format::kHcl, "a = 1\na \"b\" {}\n"},  // an attribute and a block of one name
      {Format::kDotenv, "NOEQUALS\n"},
      {Format::kIni, "[broken\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(Decode(c.format, c.text).has_value());
  }
}

std::string Repeat(std::string_view piece, int n) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Formats, NestingPastTheLimitIsRefusedInEveryFormat) {
  struct Shape {
    Format format;
    std::function<std::string(int)> nest;  // a document `n` levels below its top mapping
  };
  const Shape shapes[] = {
      {Format::kJson, [](int n) { return "{" + Repeat(R"("a":{)", n) + "}" + Repeat("}", n); }},
      {Format::kYaml, [](int n) { return "a: " + Repeat("[", n) + Repeat("]", n) + "\n"; }},
      {Format::kYaml, [](int n) { return "a: " + Repeat("{b: ", n) + "1" + Repeat("}", n) + "\n"; }},
      {Format::kToml, [](int n) { return "a = " + Repeat("{b = ", n) + "1" + Repeat("}", n) + "\n"; }},
      {Format::kToml, [](int n) { return "a = " + Repeat("[", n) + Repeat("]", n) + "\n"; }},
      {Format::kToml, [](int n) { return "a" + Repeat(".a", n) + " = 1\n"; }},
      {Format::kToml, [](int n) { return "[a" + Repeat(".a", n) + "]\nx = 1\n"; }},
      {Format::kHcl, [](int n) { return Repeat("a {\n", n) + "x = 1\n" + Repeat("}\n", n); }},
      {Format::kHcl, [](int n) { return "a = " + Repeat("[", n) + Repeat("]", n) + "\n"; }},
      {Format::kHcl, [](int n) { return "a = " + Repeat("{b = ", n) + "1" + Repeat("}", n) + "\n"; }},
      {Format::kHcl, [](int n) { return Repeat("a ", n) + "{ x = 1 }\n"; }},
      {Format::kProperties, [](int n) { return "a" + Repeat(".a", n) + "=1\n"; }},
      {Format::kIni, [](int n) { return "[a" + Repeat(".a", n) + "]\nx=1\n"; }},
  };
  for (size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(i);
    const Shape& s = shapes[i];
    auto within = Decode(s.format, s.nest(200));
    EXPECT_TRUE(within.has_value()) << within.error().message();
    for (int n : {300, 30000, 100000}) {
      SCOPED_TRACE(n);
      auto deep = Decode(s.format, s.nest(n));
      ASSERT_FALSE(deep.has_value());
      EXPECT_NE(deep.error().message().find("nested"), std::string::npos) << deep.error().message();
    }
  }
}

// What a writer writes reads back to what it was written from: written
// again, it gives the same text.
TEST(Formats, WrittenTextReadsBackToTheSameValues) {
  struct Case {
    Format format;
    std::string text;
    std::string written;
  } const cases[] = {
      {Format::kToml, "r = nan\n", "r = nan\n"},                  // NaN is itself again
      {Format::kToml, "r = -nan\n", "r = nan\n"},                 // toml++ reads no sign of a NaN
      {Format::kToml, "\"'k\\tey\" = 1\n", "\"'k\\tey\" = 1\n"},  // quotes a key that is no bare key
      {Format::kToml, "r = +nan\n", "r = nan\n"},
      {Format::kToml, "r = -inf\n", "r = -inf\n"},
      // A line-ending backslash trims the white space before the next line's text.
      {Format::kToml, "a = \"\"\"x\\\n    \xc3\xa9t\xc3\xa9\"\"\"\n", "a = \"x\xc3\xa9t\xc3\xa9\"\n"},
      // Labels and inline objects nest as far as the blocks they are written as.
      {Format::kHcl, "a \"b\" { x = 1 }\n", "a \"b\" {\n  x = 1\n}\n"},
      {Format::kHcl, "a = {b = {x = 1}}\n", "a = {b = {x = 1}}\n"},
      // An empty key keeps its dot when the tree is flattened again.
      {Format::kProperties, ".a = 1\n", ".a = 1\n"},
      {Format::kDotenv, ".A=1\n", ".A=1\n"},
      // Tables no section header can name stay dotted keys of the top,
      // whose section standard INI readers need named.
      {Format::kIni, ".a = 1\n[s]\nb = 2\n", "[default]\n.a = 1\n\n[s]\nb = 2\n"},
      {Format::kIni, "default.a = 1\n", "[default]\ndefault.a = 1\n"},
      {Format::kIni, "a = \"\fb\"\n", "[default]\na = \"\fb\"\n"},  // quotes are the value's own
      {Format::kYaml, "a: {b}\n", "a:\n  b: ~\n"},                  // a null, not the text "null"
      {Format::kYaml, "a: 1\r", "a: \"1\\r\"\n"},  // a text the parser kept a carriage return in
      // A key whose escapes make it longer than a plain key may be is
      // written after "? ".
      {Format::kYaml, "? \"" + Repeat("\\x01", 300) + "\"\n: 1\nz: 2\n",
       "? \"" + Repeat("\\x01", 300) + "\"\n: 1\nz: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = Decode(c.format, c.text);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    auto text = Encode(c.format, *tree);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.written);
    auto back = Decode(c.format, *text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    auto again = Encode(c.format, *back);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, *text);
  }
}

// Repeated blocks of one type and the same labels read as a list of
// objects, as HCL's JSON view has them, and are written back as blocks;
// one block stays an object.
TEST(Formats, HclRepeatedBlocksAreAListWrittenBackAsBlocks) {
  struct Case {
    const char* text;
    const char* values;  // JSON, the layout left out
    const char* written;
  } const cases[] = {
      {"server { name = \"a\" }\nserver { name = \"b\" }\n", R"({"server": [{"name": "a"}, {"name": "b"}]})",
       "server {\n  name = \"a\"\n}\nserver {\n  name = \"b\"\n}\n"},
      {"a {}\na {}\na {}\n", R"({"a": [{}, {}, {}]})", "a {}\na {}\na {}\n"},
      // Blocks of other labels between them share the type's object.
      {"rule \"x\" { n = 1 }\nrule \"y\" {}\nrule \"x\" { n = 2 }\n",
       R"({"rule": {"x": [{"n": 1}, {"n": 2}], "y": {}}})",
       "rule \"x\" {\n  n = 1\n}\nrule \"x\" {\n  n = 2\n}\nrule \"y\" {}\n"},
      {"a \"b\" \"c\" {}\na \"b\" \"c\" {}\n", R"({"a": {"b": {"c": [{}, {}]}}})",
       "a \"b\" \"c\" {}\na \"b\" \"c\" {}\n"},
      // Each block of a list keeps the layout of its own body.
      {"server {\n  m = { a = 1 }\n  port { n = 1 }\n  port { n = 2 }\n}\n"
       "server {\n  port \"p\" { n = 3 }\n}\n",
       R"({"server": [{"m": {"a": 1}, "port": [{"n": 1}, {"n": 2}]}, {"port": {"p": {"n": 3}}}]})",
       "server {\n  m = {a = 1}\n\n  port {\n    n = 1\n  }\n  port {\n    n = 2\n  }\n}\n"
       "server {\n  port \"p\" {\n    n = 3\n  }\n}\n"},
      {"server { name = \"a\" }\n", R"({"server": {"name": "a"}})", "server {\n  name = \"a\"\n}\n"},
      // A list of objects written as one stays an attribute.
      {"servers = [{ name = \"a\" }, { name = \"b\" }]\n", R"({"servers": [{"name": "a"}, {"name": "b"}]})",
       "servers = [{name = \"a\"}, {name = \"b\"}]\n"},
      // Names given twice otherwise read as before: the last value, objects merged.
      {"a = 1\na = 2\n", R"({"a": 2})", "a = 2\n"},
      {"s { x = 1 }\ns = { y = 2 }\ns { z = 3 }\n", R"({"s": {"x": 1, "y": 2, "z": 3}})",
       "s = {x = 1, y = 2, z = 3}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = Decode(Format::kHcl, c.text);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    Tree values = *tree;
    values.erase("HCL layout");
    EXPECT_EQ(values, Tree::parse(c.values));
    auto text = Encode(Format::kHcl, *tree);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.written);
    auto back = Decode(Format::kHcl, *text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, *tree);
    auto again = Encode(Format::kHcl, *back);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(*again, *text);
  }
}

// A number past a double's range keeps the text it was written with where
// the format's numbers can hold it, and each writer writes it as its own
// reader reads it back.
TEST(Formats, NumbersPastADoublesRangeAreKept) {
  const Tree tree = {{"neg", MakeLiteral(Literal::kBigFloat, "-1.5E400")},
                     {"pos", MakeLiteral(Literal::kBigFloat, "1e400")}};
  struct Case {
    Format format;
    const char* written;
    Tree back;  // as read back
  } const cases[] = {
      {Format::kJson, "{\n  \"neg\": -1.5E400,\n  \"pos\": 1e400\n}\n", tree},
      // Both YAML versions read these as floats.
      {Format::kYaml,
       "neg: -1.5e+400\npos: 1.0e+400\n",
       {{"neg", MakeLiteral(Literal::kBigFloat, "-1.5e+400")},
        {"pos", MakeLiteral(Literal::kBigFloat, "1.0e+400")}}},
      {Format::kHcl, "neg = -1.5E400\npos = 1e400\n", tree},
      // TOML's floats end at a double's range.
      {Format::kToml, "neg = \"-1.5E400\"\npos = \"1e400\"\n", {{"neg", "-1.5E400"}, {"pos", "1e400"}}},
      {Format::kIni, "[default]\nneg = -1.5E400\npos = 1e400\n", {{"neg", "-1.5E400"}, {"pos", "1e400"}}},
      {Format::kProperties, "neg = -1.5E400\npos = 1e400\n", {{"neg", "-1.5E400"}, {"pos", "1e400"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto text = Encode(c.format, tree);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.written);
    auto back = Decode(c.format, *text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    back->erase("HCL layout");
    EXPECT_EQ(*back, c.back);
  }
  // Only numbers past the largest double; those below the smallest read as
  // the nearest double, or stay texts where YAML 1.1 would not take them for
  // numbers either.
  struct Read {
    Format format;
    const char* text;
    Tree value;
  } const reads[] = {
      {Format::kJson, R"({"v": 1e-400})", 0.0},
      {Format::kJson, R"({"v": 0e999})", 0.0},
      {Format::kJson, R"({"v": 0.00001e309})", 1e304},
      {Format::kJson, R"({"v": 17976931348623159e292})",
       MakeLiteral(Literal::kBigFloat, "17976931348623159e292")},
      {Format::kJson, R"({"v": "1e400"})", "1e400"},
      // A big integer written as the stand-in for a swapped number.
      {Format::kJson, R"({"v": [99999999999999999999, 1e400, 99999999999999999999]})",
       Tree::array({MakeLiteral(Literal::kBigInteger, "99999999999999999999"),
                    MakeLiteral(Literal::kBigFloat, "1e400"),
                    MakeLiteral(Literal::kBigInteger, "99999999999999999999")})},
      {Format::kJson, R"({"v\"1e400": -1e400})", MakeLiteral(Literal::kBigFloat, "-1e400")},
      {Format::kYaml, "v: 1e-400\n", "1e-400"},
      {Format::kYaml, "v: -.5e400\n", MakeLiteral(Literal::kBigFloat, "-0.5e+400")},
      {Format::kYaml, "v: !!float 1e400\n", MakeLiteral(Literal::kBigFloat, "1.0e+400")},
      {Format::kHcl, "v = 2e308\n", MakeLiteral(Literal::kBigFloat, "2e308")},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.text);
    auto back = Decode(r.format, r.text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    const Tree& v = back->contains("v") ? (*back)["v"] : (*back)["v\"1e400"];
    EXPECT_EQ(v, r.value) << v.dump();
    EXPECT_EQ(v.type(), r.value.type());
  }
  // Malformed numbers stay malformed.
  for (const char* text : {R"({"v": 01e400})", R"({"v": 1e400x})", R"({"v": 1.e400})", R"({"v": --1e400})"}) {
    EXPECT_FALSE(Decode(Format::kJson, text).has_value()) << text;
  }
}

// A YAML tag names its scalar's type: a whole number tagged as a float is a
// float, and is written so that it reads back as one.
TEST(Formats, YamlFloatTagMakesAFloat) {
  auto tree = Decode(Format::kYaml,
                     "a: !!float 1\nb: !!float -7\nc: !!float \"2\"\nd: !!float 0x10\ne: !!float 2.5\n");
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  for (const auto& [key, want] : std::vector<std::pair<std::string, double>>{
           {"a", 1.0}, {"b", -7.0}, {"c", 2.0}, {"d", 16.0}, {"e", 2.5}}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE((*tree)[key].is_number_float()) << (*tree)[key].dump();
    EXPECT_EQ((*tree)[key].get<double>(), want);
  }
  auto text = Encode(Format::kYaml, *tree);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "a: 1.0\nb: -7.0\nc: 2.0\nd: 16.0\ne: 2.5\n");
}

// A dot inside an INI key is part of its name; a dotted section nests
// unless a key already stands where its tables would go.
TEST(Formats, IniDotsInNames) {
  struct Case {
    const char* text;
    const char* values;  // JSON
    const char* written;
  } const cases[] = {
      {"dotted.key = v\n[s]\na.b = c\n", R"({"dotted.key": "v", "s": {"a.b": "c"}})",
       "[default]\ndotted.key = v\n\n[s]\na.b = c\n"},
      {"[Section.Dotted]\nx = 1\n", R"({"section": {"dotted": {"x": "1"}}})", "[section.dotted]\nx = 1\n"},
      // A key where the section's tables would go: the name stays whole.
      {"[s]\na = 1\n[s.a]\nx = 2\n", R"({"s": {"a": "1"}, "s.a": {"x": "2"}})",
       "[s]\na = 1\n\n[s.a]\nx = 2\n"},
      {"[s.a.b]\nx = 2\n[s]\na = 1\n", R"({"s": {"a": "1"}, "s.a.b": {"x": "2"}})",
       "[s]\na = 1\n\n[s.a.b]\nx = 2\n"},
      {"s = 1\n[s.a]\nx = 2\n", R"({"s": "1", "s.a": {"x": "2"}})", "[default]\ns = 1\n\n[s.a]\nx = 2\n"},
      {"[s]\na.b = 1\n[s.a]\nx = 2\n", R"({"s": {"a.b": "1", "a": {"x": "2"}}})",
       "[s]\na.b = 1\n\n[s.a]\nx = 2\n"},
      // An empty section is kept.
      {"[empty]\n[t.u]\n", R"({"empty": {}, "t": {"u": {}}})", "[empty]\n\n[t.u]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = Decode(Format::kIni, c.text);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    EXPECT_EQ(*tree, Tree::parse(c.values));
    auto text = Encode(Format::kIni, *tree);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.written);
    auto back = Decode(Format::kIni, *text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, *tree);
  }
  // A section whose name no header can hold is refused, not moved.
  auto refused = Encode(Format::kIni, Tree::parse(R"({" pad": {"x": "1"}})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "table \" pad\" cannot be written to INI");
}

TEST(Formats, YamlAliasesCannotMultiplyPastABound) {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    text +=
        "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + Repeat(prev + ", ", 9) + prev + "]\n";
  }
  auto tree = Decode(Format::kYaml, text);
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().message(), "configuration too large");
}

TEST(Formats, EmptyDocumentsAreEmptyMappings) {
  for (Format f :
       {Format::kYaml, Format::kToml, Format::kHcl, Format::kProperties, Format::kDotenv, Format::kIni}) {
    auto tree = Decode(f, "");
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(tree->is_object() && tree->empty());
  }
}

TEST(Formats, FormatForPathErrors) {
  auto none = FormatForPath("/tmp/dir.d/config");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "config type could not be determined for /tmp/dir.d/config");
  auto bad = FormatForPath("/tmp/config.xml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Unsupported Config Type \"xml\"");
}

TEST(Formats, QuoteEscapesLikeGo) {
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
  EXPECT_EQ(Quote("caf\xc3\xa9 \xff"), "\"caf\xc3\xa9 \\xff\"");
}

}  // namespace
}  // namespace cvql::config
