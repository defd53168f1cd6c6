// Hand-written files of every format, read, written and read again through
// the store as the program does at each run: the user's values keep their
// type and text, a valid file is never moved aside, and the second and third
// writes give the same bytes. With CVQL_ROUNDTRIP_OUT set, the written files
// and what cvql reads from them are left there for the standard readers
// (standard_readers_test.py).
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>
#include <gtest/gtest.h>

#include "platform/config/formats_internal.h"
#include "platform/config/store.h"

namespace cvql::config {
namespace {

namespace fs = std::filesystem;

using Path = std::vector<std::string>;

// One value the store must give after every read: the first element of path is looked up through
// Store::Get, so the store's own order of sources applies, and each further element steps into a
// nested map. Keys are given in lower case, as the file's "Text" is expected under "text".
struct Expect {
  Path path;
  // Compared with Same, so a NaN matches a NaN and an integer never matches a float of the same
  // size.
  Tree value;
};

// One hand-written file; its name's extension picks the format, both for the store and for Decode
// when exporting.
struct Case {
  const char* file;
  std::string text;
  std::vector<Expect> values;
  // Each piece is searched for as a substring in the first write only; the later writes are
  // checked against each other instead.
  std::vector<std::string> written_holds;  // pieces the written file must hold
};

// Builds an integer past the 64-bit range as a kBigInteger literal carrying its digits, sign
// included, as in negative_big.
Tree Big(std::string_view digits) { return MakeLiteral(Literal::kBigInteger, digits); }
// Date and time literals keep a kind and a text; the expected text need not be the file's
// spelling, as odt2 is written with a space and expected with a T.
Tree Date(Literal kind, std::string_view text) { return MakeLiteral(kind, text); }
// Expected values for the nan and inf entries; only Same lets kNaN match what was read.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every case is read, written and read again by the one test below, so a new case needs only its
// file name, text, the values to expect and the pieces the first write must hold. The pieces pin
// how a value comes back out: the YAML key yes stays quoted, 1e+30 is written as 1.0e+30, TOML's
// repeated servers tables become one inline array, and repeated HCL blocks stay separate blocks.
std::vector<Case> Cases() {
  // A 3000-character plain value in the YAML case, expected back unchanged after each write.
  const std::string long_text(3000, 'x');
  // Keys named USER, TERM, KEY and USER.NAME in the properties, env and ini cases share names with
  // the variables SetUp sets, and their expected values are the file's own. In properties,
  // log.level stays one flat key beside log's own value while term.kind is expected under term;
  // INI's DEFAULT section gives top-level keys and comes back as [default], and section names are
  // expected in lower case.
  return {
      {"c.yaml",
       "# hand-written\n"
       "Text: plain text\n"
       "quoted: {hex: \"0x10\", nan: \".nan\", octal: \"0o17\", yes: \"yes\", on: \"on\", under: \"1_000\",\n"
       "         date: \"2024-01-01\", tilde: \"~\", colon: \"a: b\", hash: \"a #b\", pad: \"  padded  \"}\n"
       "del: \"a\\x7fb\"\n"
       "c1: \"a\\u0085b\\x9fc\\u2028d\\ufeffe\"\n"
       "controls: \"\\x01\\e\\t\\r\\n\"\n"
       "unicode: café ☕ 😀\n"
       "long: " +
           long_text +
           "\n"
           "hex_int: 0x1f\n"
           "big: 123456789012345678901234567890\n"
           "negative_big: -123456789012345678901234567890\n"
           "float: 1.5\n"
           "exp: 1e+30\n"
           "inf: -.inf\n"
           "nan: .nan\n"
           "bool: true\n"
           "null_value: ~\n"
           "date: 2024-01-02\n"
           "datetime: 2001-12-14t21:59:43.10-05:00\n"
           "list: [1, two, 3.0, null, [nested]]\n"
           "map: {a: {b: c}}\n"
           "empty_map: {}\n"
           "empty_list: []\n",
       {{{"text"}, "plain text"},
        {{"quoted", "hex"}, "0x10"},
        {{"quoted", "nan"}, ".nan"},
        {{"quoted", "octal"}, "0o17"},
        {{"quoted", "yes"}, "yes"},
        {{"quoted", "on"}, "on"},
        {{"quoted", "under"}, "1_000"},
        {{"quoted", "date"}, "2024-01-01"},
        {{"quoted", "tilde"}, "~"},
        {{"quoted", "colon"}, "a: b"},
        {{"quoted", "hash"}, "a #b"},
        {{"quoted", "pad"}, "  padded  "},
        {{"del"},
         "a\x7f"
         "b"},
        {{"c1"}, "a\u0085b\u009fc\u2028d\ufeffe"},
        {{"controls"}, "\x01\x1b\t\r\n"},
        {{"unicode"}, "café ☕ 😀"},
        {{"long"}, long_text},
        {{"hex_int"}, 31},
        {{"big"}, Big("123456789012345678901234567890")},
        {{"negative_big"}, Big("-123456789012345678901234567890")},
        {{"float"}, 1.5},
        {{"exp"}, 1e30},
        {{"inf"}, -kInf},
        {{"nan"}, kNaN},
        {{"bool"}, true},
        {{"null_value"}, nullptr},
        {{"date"}, Date(Literal::kLocalDate, "2024-01-02")},
        {{"datetime"}, Date(Literal::kOffsetDateTime, "2001-12-14t21:59:43.10-05:00")},
        {{"list"}, Tree::parse(R"([1, "two", 3.0, null, ["nested"]])")},
        {{"map", "a", "b"}, "c"},
        {{"empty_map"}, Tree::object()},
        {{"empty_list"}, Tree::array()}},
       {"del: \"a\\x7fb\"", "\"yes\": \"yes\"", "hex: \"0x10\"", "exp: 1.0e+30"}},
      {"c.json",
       R"({"Text": "x", "big": 123456789012345678901234567890, "neg_big": -1234567890123456789012345,
           "u64": 18446744073709551615, "i64min": -9223372036854775808, "float": 0.1, "exp": 1e300,
           "bool": false, "null": null, "del": "a\u007fb", "ctl": "\u0001\u001f", "unicode": "\u00e9\ud83d\ude00",
           "nested": {"list": [1, [2, {"x": null}]], "empty": {}, "empty_list": []}})",
       {{{"text"}, "x"},
        {{"big"}, Big("123456789012345678901234567890")},
        {{"neg_big"}, Big("-1234567890123456789012345")},
        {{"u64"}, uint64_t{18446744073709551615u}},
        {{"i64min"}, std::numeric_limits<int64_t>::min()},
        {{"float"}, 0.1},
        {{"exp"}, 1e300},
        {{"bool"}, false},
        {{"null"}, nullptr},
        {{"del"},
         "a\x7f"
         "b"},
        {{"ctl"}, "\x01\x1f"},
        {{"unicode"}, "é😀"},
        {{"nested"}, Tree::parse(R"({"list": [1, [2, {"x": null}]], "empty": {}, "empty_list": []})")}},
       {"\"big\": 123456789012345678901234567890,"}},
      {"c.toml",
       "title = \"TOML \\u007f test\"\n"
       "literal = 'C:\\path'\n"
       "multi = \"\"\"\nfirst\nsecond\"\"\"\n"
       "int = 0x7fffffffffffffff\n"
       "neg = -9223372036854775808\n"
       "float = 6.02e23\n"
       "inf = -inf\n"
       "nan = nan\n"
       "bool = true\n"
       "odt = 1979-05-27T07:32:00Z\n"
       "odt2 = 1979-05-27 00:32:00.999999-07:00\n"
       "ldt = 1979-05-27T07:32:00\n"
       "ld = 1979-05-27\n"
       "lt = 07:32:00\n"
       "arr = [1, \"two\", 3.5, [4], {x = 1}]\n"
       "[table]\n"
       "\"quoted key\" = \"v\"\n"
       "dotted.key = 1\n"
       "[[servers]]\n"
       "name = \"alpha\"\n"
       "[[servers]]\n"
       "name = \"beta\"\n",
       {{{"title"}, "TOML \x7f test"},
        {{"literal"}, "C:\\path"},
        {{"multi"}, "first\nsecond"},
        {{"int"}, std::numeric_limits<int64_t>::max()},
        {{"neg"}, std::numeric_limits<int64_t>::min()},
        {{"float"}, 6.02e23},
        {{"inf"}, -kInf},
        {{"nan"}, kNaN},
        {{"bool"}, true},
        {{"odt"}, Date(Literal::kOffsetDateTime, "1979-05-27T07:32:00Z")},
        {{"odt2"}, Date(Literal::kOffsetDateTime, "1979-05-27T00:32:00.999999-07:00")},
        {{"ldt"}, Date(Literal::kLocalDateTime, "1979-05-27T07:32:00")},
        {{"ld"}, Date(Literal::kLocalDate, "1979-05-27")},
        {{"lt"}, Date(Literal::kLocalTime, "07:32:00")},
        {{"arr"}, Tree::parse(R"([1, "two", 3.5, [4], {"x": 1}])")},
        {{"table", "quoted key"}, "v"},
        {{"table", "dotted", "key"}, 1},
        {{"servers"}, Tree::parse(R"([{"name": "alpha"}, {"name": "beta"}])")}},
       {"servers = [{ name = \"alpha\" }, { name = \"beta\" }]", "odt = 1979-05-27T07:32:00Z"}},
      {"c.hcl",
       "// comment\n"
       "name = \"x\"\n"
       "nothing = null\n"
       "count = 12\n"
       "big = 123456789012345678901234567890\n"
       "ratio = 0.5\n"
       "flag = true\n"
       "list = [1, \"a\", null, [2]]\n"
       "map = { a = 1, \"b c\" = \"d\" }\n"
       "doc = <<EOT\n"
       "first line\n"
       "  second \"quoted\" line\n"
       "EOT\n"
       "flush = <<-EOT\n"
       "    indented\n"
       "      more\n"
       "    EOT\n"
       "block \"label\" {\n"
       "  inner = \"v\\u007f\"\n"
       "}\n"
       "block \"other\" {}\n"
       "plain {\n"
       "  x = 1\n"
       "  nested {\n"
       "    y = \"z\"\n"
       "  }\n"
       "}\n"
       "server { name = \"a\" }\n"
       "server {\n"
       "  name = \"b\"\n"
       "  port { n = 1 }\n"
       "  port { n = 2 }\n"
       "}\n"
       "rule \"x\" { n = 1 }\n"
       "rule \"x\" { n = 2 }\n",
       {{{"name"}, "x"},
        {{"nothing"}, nullptr},
        {{"count"}, 12},
        {{"big"}, Big("123456789012345678901234567890")},
        {{"ratio"}, 0.5},
        {{"flag"}, true},
        {{"list"}, Tree::parse(R"([1, "a", null, [2]])")},
        {{"map"}, Tree::parse(R"({"a": 1, "b c": "d"})")},
        {{"doc"}, "first line\n  second \"quoted\" line\n"},
        {{"flush"}, "indented\n  more\n"},
        {{"block", "label", "inner"}, "v\x7f"},
        {{"block", "other"}, Tree::object()},
        {{"plain", "x"}, 1},
        {{"plain", "nested", "y"}, "z"},
        {{"server"}, Tree::parse(R"([{"name": "a"}, {"name": "b", "port": [{"n": 1}, {"n": 2}]}])")},
        {{"rule", "x"}, Tree::parse(R"([{"n": 1}, {"n": 2}])")}},
       {"map = {a = 1, \"b c\" = \"d\"}", "block \"label\" {", "block \"other\" {}", "plain {",
        "nothing = null", "rule \"x\" {\n  n = 1\n}\nrule \"x\" {\n  n = 2\n}\n",
        "server {\n  name = \"a\"\n}\nserver {\n  name = \"b\"\n\n  port {\n    n = 1\n  }\n  port {\n"}},
      {"c.properties",
       "# comment\n"
       "! comment too\n"
       "raw = padded   \n"
       "esc = abc\\ \n"
       "spaces = \\u0020\\u0020\n"
       "log = file\n"
       "log.level = debug\n"
       "= empty key value\n"
       "key\\ with\\ spaces = v\n"
       "colon:value\n"
       "multi = first \\\n"
       "        second\n"
       "unicode = caf\\u00e9\n"
       "user = own user\n"
       "term.kind = own term\n",
       {{{"raw"}, "padded   "},
        {{"esc"}, "abc "},
        {{"spaces"}, "  "},
        {{"log"}, "file"},
        {{"log.level"}, "debug"},
        {{""}, "empty key value"},
        {{"key with spaces"}, "v"},
        {{"colon"}, "value"},
        {{"multi"}, "first second"},
        {{"unicode"}, "café"},
        {{"user"}, "own user"},
        {{"term", "kind"}, "own term"}},
       {"raw = padded   \n", "log.level = debug\n"}},
      {"c.env",
       "# comment\n"
       "export PLAIN=value\n"
       "LIT='$HOME'\n"
       "DQ=\"line1\n"
       "line2\"\n"
       "ESC=\"tab\\tquote\\\" back\\\\\"\n"
       "HASH=value # comment\n"
       "EMPTY=\n"
       "SPACED = spaced value\n"
       "USER=own user\n"
       "USER.NAME=alice\n"
       "KEY=own key\n",
       {{{"plain"}, "value"},
        {{"lit"}, "$HOME"},
        {{"dq"}, "line1\nline2"},
        {{"esc"}, "tab\tquote\" back\\"},
        {{"hash"}, "value"},
        {{"empty"}, ""},
        {{"spaced"}, "spaced value"},
        {{"user"}, "own user"},
        {{"user.name"}, "alice"},
        {{"key"}, "own key"}},
       {"LIT='$HOME'\n"}},
      {"c.ini",
       "; comment\n"
       "top = before any section\n"
       "[DEFAULT]\n"
       "key = value with \\ backslash # hash ; semi\n"
       "quoted = \"kept\"\n"
       "multi = first\n"
       "    second\n"
       "\n"
       "    fourth\n"
       "[section]\n"
       "a = 1\n"
       "[section.sub]\n"
       "b = 2\n"
       "[Other Section]\n"
       "x = y\n"
       "term = own term\n",
       {{{"top"}, "before any section"},
        {{"key"}, "value with \\ backslash # hash ; semi"},
        {{"quoted"}, "\"kept\""},
        {{"multi"}, "first\nsecond\n\nfourth"},
        {{"section", "a"}, "1"},
        {{"section", "sub", "b"}, "2"},
        {{"other section", "x"}, "y"},
        {{"other section", "term"}, "own term"}},
       {"[default]\n"}},
      // An explicit tag's type, beside tags the plain text would already give.
      {"tags.yaml",
       "t_float: !!float 1\n"
       "t_float_big: !!float 123456789012345678901234567890\n"
       "t_str: !!str 123\n"
       "t_int: !!int \"42\"\n",
       {{{"t_float"}, 1.0}, {{"t_float_big"}, 1.2345678901234568e29}, {{"t_str"}, "123"}, {{"t_int"}, 42}},
       {"t_float: 1.0\n"}},
      // Numbers past a double's range, which JSON leaves to the reader.
      {"huge.json",
       R"({"huge": 1e400, "neghuge": -1e400, "exact": 1.5E+400, "list": [-2.5e999], "tiny": 1e-400,
           "big": 123456789012345678901234567890})",
       {{{"huge"}, MakeLiteral(Literal::kBigFloat, "1e400")},
        {{"neghuge"}, MakeLiteral(Literal::kBigFloat, "-1e400")},
        {{"exact"}, MakeLiteral(Literal::kBigFloat, "1.5E+400")},
        {{"list"}, Tree::array({MakeLiteral(Literal::kBigFloat, "-2.5e999")})},
        {{"tiny"}, 0.0},
        {{"big"}, Big("123456789012345678901234567890")}},
       {"\"huge\": 1e400,", "\"neghuge\": -1e400,"}},
      // A dot inside a key is part of its name; a dotted section is the
      // section configparser finds.
      {"dotted.ini",
       "[default]\n"
       "dotted.key = v\n"
       "[Section.Dotted]\n"
       "x = 1\n"
       "[s]\n"
       "a.b = c\n",
       {{{"dotted.key"}, "v"}, {{"section", "dotted", "x"}, "1"}, {{"s", "a.b"}, "c"}},
       {"dotted.key = v\n", "[s]\na.b = c\n", "[section.dotted]\nx = 1\n"}},
  };
}

// Tree's own == has NaN unequal to itself, and 1 equal to 1.0.
bool Same(const Tree& a, const Tree& b) {
  // A float never matches a non-float, so an expected 1.0 fails against an integer 1 that Tree's
  // == would accept.
  if (a.is_number_float() != b.is_number_float()) return false;
  // Two NaNs match; the line above has already made b a float too.
  if (a.is_number_float() && std::isnan(a.get<double>())) return std::isnan(b.get<double>());
  // Arrays and objects are walked here so a NaN or float nested inside them gets the same rules;
  // containers of different sizes fall through to == below and fail.
  if (a.is_array() && b.is_array() && a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object() && a.size() == b.size()) {
    // Walks both maps in step, so they must list the same keys in the same order.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !Same(*i, *j)) return false;
    }
    return true;
  }
  // Numbers match on == alone, so a signed 31 equals an unsigned 31; other values must also share
  // a type.
  return a == b && (a.is_number() || a.type() == b.type());
}

// Reads the top-level key through Store::Get and then indexes into nested maps; a missing key or a
// non-map on the way gives nullopt. The path must not be empty.
std::optional<Tree> At(const Store& s, const Path& path) {
  std::optional<Tree> v = s.Get(path[0]);
  for (size_t i = 1; v && i < path.size(); ++i) {
    if (!v->is_object() || !v->contains(path[i])) return std::nullopt;
    v = (*v)[path[i]];
  }
  return v;
}

// What cvql read, with each value's kind, for the standard readers' check.
Tree Typed(const Tree& v) {
  // Marks each value with its kind as {t, v}, recursing into maps and lists so every leaf carries
  // one.
  if (v.is_object()) {
    Tree out = Tree::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = Typed(*it);
    return {{"t", "map"}, {"v", out}};
  }
  if (v.is_array()) {
    Tree out = Tree::array();
    for (const auto& item : v) out.push_back(Typed(item));
    return {{"t", "list"}, {"v", out}};
  }
  // Indexed by the Literal enum's numeric value, so the entries must stay in that enum's order.
  static constexpr const char* kLiteral[] = {"", "int", "datetime", "localdatetime", "date", "time", "float"};
  // A literal's own kind wins over the Tree type it is stored as; otherwise the Tree type picks
  // the kind, with any non-float number counted as int.
  const char* kind = LiteralKind(v)        ? kLiteral[static_cast<int>(*LiteralKind(v))]
                     : v.is_string()       ? "str"
                     : v.is_boolean()      ? "bool"
                     : v.is_null()         ? "null"
                     : v.is_number_float() ? "float"
                                           : "int";
  // The text comes from ToText, so a whole float such as 1.0 is given as "1" with kind float, and
  // only the kind keeps it apart from the int 1.
  return {{"t", kind}, {"v", ToText(v)}};
}

// Gives each test a fresh directory and puts variables into the environment, undoing both
// afterwards.
class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at once from sharing a directory.
    dir_ = fs::temp_directory_path() / ("cvql-roundtrip-" + std::to_string(getpid()));
    // Clears whatever an earlier process with the same id left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Variables named as the user's own keys, which must not replace them.
    for (const char* name : {"USER", "TERM", "KEY", "USER.NAME"}) {
      const char* old = std::getenv(name);
      // Keeps whether the variable was absent, so TearDown can unset it rather than leave it set.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, "from the environment", 1);
    }
  }
  // Restores each variable, unsetting the ones that did not exist, then removes the directory with
  // every written file.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    fs::remove_all(dir_);
  }

  // Reads the whole file as bytes, for failure messages and for comparing writes.
  static std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  // Name and earlier value of each variable SetUp replaced, empty when it was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Each case's file is read four times by a fresh store set up as the program sets one up; the
// first three reads are each followed by a write, so runs one to three read the store's own
// output.
TEST_F(RoundTrip, EveryFormatKeepsTheUsersValuesOverThreeWrites) {
  // Read once; when unset, nothing is exported.
  const char* out_dir = std::getenv("CVQL_ROUNDTRIP_OUT");
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.file);
    const fs::path file = dir_ / c.file;
    // The hand-written text is put down once per case; later runs read what the previous write
    // left.
    std::ofstream(file, std::ios::binary) << c.text;
    std::vector<std::string> written;
    Tree last;
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE(run);
      // A new store per run, so nothing held in the previous run's memory can hide what the file
      // lost.
      Store s;
      s.SetConfigFile(file.string());
      s.AutomaticEnv();
      // These bound keys do not include USER, TERM, KEY or USER.NAME, so those variables must not
      // reach the written file even with AutomaticEnv on.
      for (const char* key : {"default_server", "cv_server", "log_level", "log_stacktrace", "log_human"}) {
        s.BindEnv(key);
      }
      auto read = s.ReadInConfig();
      // A read failure stops this case and shows the file that could not be read.
      ASSERT_TRUE(read.has_value()) << read.error().message() << "\n" << Slurp(file);
      for (const Expect& e : c.values) {
        // Names the failing top-level key in the output.
        SCOPED_TRACE(e.path[0]);
        auto v = At(s, e.path);
        ASSERT_TRUE(v.has_value()) << Slurp(file);
        EXPECT_TRUE(Same(*v, e.value)) << v->dump() << " != " << e.value.dump() << "\n" << Slurp(file);
      }
      // The fourth run only reads, checking the third write.
      if (run == 3) break;
      // Sets the same value each run, so every write has an unwritten change to carry and the
      // second and third writes can be compared byte for byte.
      s.Set("default_server", "https://srv.example/v2");
      auto st = s.WriteConfig();
      ASSERT_TRUE(st.has_value()) << st.error().message();
      // written ends with one entry per write, three in all.
      written.push_back(Slurp(file));
    }
    // WriteConfig moves a file to .bak only when it cannot be decoded, so a .bak here means one of
    // the writes produced a file the store could not read.
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
    // The first write may reshape the hand-written text; from then on reading and writing must
    // give the same bytes.
    EXPECT_EQ(written[1], written[2]);
    for (const auto& piece : c.written_holds) {
      EXPECT_NE(written[0].find(piece), std::string::npos) << piece << "\n" << written[0];
    }
    // The value SetUp gave USER, TERM, KEY and USER.NAME must not have been written in place of
    // the file's own.
    EXPECT_EQ(written[0].find("from the environment"), std::string::npos) << written[0];
    if (out_dir != nullptr) {
      auto format = FormatForPath(c.file);
      auto tree = Decode(*format, written[2]);
      ASSERT_TRUE(tree.has_value());
      // Drops the key internal::kHclLayout names from the decoded tree, so the typed dump holds
      // only the user's values.
      tree->erase(std::string(internal::kHclLayout));
      std::ofstream(fs::path(out_dir) / c.file, std::ios::binary) << written[2];
      // .orig keeps the hand-written text beside the written file, and .expect.json the typed
      // values, indented by one space.
      std::ofstream(fs::path(out_dir) / (std::string(c.file) + ".orig"), std::ios::binary) << c.text;
      std::ofstream(fs::path(out_dir) / (std::string(c.file) + ".expect.json")) << Typed(*tree).dump(1);
    }
  }
}

}  // namespace
}  // namespace cvql::config
