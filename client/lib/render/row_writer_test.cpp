/*
 * Tests the JSON and YAML value forms and the row writers made by NewRowWriter. It checks the
 * exact text for each kind of value, and that what nlohmann::json and yaml-cpp read back equals
 * the written text. It also checks that no terminal control or non-printable byte reaches either
 * document. Each writer test builds a writer over a std::ostringstream, feeds rows through Row and
 * calls Finish before reading the stream, because the array or document is only ended there. Rows
 * given as values and as CellViews are compared byte for byte, and a failing row (a NaN in JSON)
 * must leave no partial text.
 */
#include "client/lib/render/row_writer.h"

#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "platform/strings/escape.h"
#include "platform/strings/utf8.h"

namespace cvql::render {
namespace {

// Fields go in the order seconds since 1970, nanoseconds, then UTC offset in seconds. For example,
// At(1136214245, 0, -7 * 3600) prints as 08:04:05-07:00, while offset 0 prints the same instant as
// 15:04:05Z.
sql::Time At(int64_t seconds, int32_t nanos = 0, int32_t offset = 0) {
  return sql::Time{seconds, nanos, offset};
}

// One value per kind, each with its exact JSON and YAML form. AppendYAMLValue returns nothing, so
// every value has a YAML form, but infinity and NaN have no JSON form.
TEST(ValueForms, JsonAndYamlOfEachKind) {
  struct Case {
    sql::Value value;
    // nullptr means AppendJSONValue must return an error rather than text.
    const char* json;
    const char* yaml;
  } cases[] = {
      {std::monostate{}, "null", "null"},
      {std::string("plain"), "\"plain\"", "plain"},
      {std::string(""), "\"\"", "\"\""},
      {std::string("<a&b>"), "\"\\u003ca\\u0026b\\u003e\"", "<a&b>"},
      {std::string("two\nlines\t\"q\" \\"), "\"two\\nlines\\t\\\"q\\\" \\\\\"",
       "\"two\\nlines\\t\\\"q\\\" \\\\\""},
      {std::string("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"", "\"bad \\uFFFD byte\""},
      {std::string("caf\xC3\xA9"), "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
      {std::string("\x01"), "\"\\u0001\"", "\"\\x01\""},
      // A line break to a YAML 1.1 reader.
      {std::string("\xE2\x80\xA8"), "\"\\u2028\"", "\"\\L\""},
      // Obeyed by a terminal, and outside YAML's printable set.
      {std::string("\x7f \xC2\x9B \xC2\x85"), "\"\\u007f \\u009b \\u0085\"", "\"\\x7F \\x9B \\x85\""},
      // Would reorder what a terminal shows after them.
      {std::string("\xE2\x80\xAE"
                   "txt \xE2\x81\xA6"),
       "\"\\u202etxt \\u2066\"", "\"\\u202Etxt \\u2066\""},
      // One U+FFFD for each ill-formed piece, as repair gives.
      {std::string("\xE2\x82x"), "\"\xEF\xBF\xBDx\"", "\"\\uFFFDx\""},
      {std::string("123"), "\"123\"", "\"123\""},
      {std::string("true"), "\"true\"", "\"true\""},
      {std::string("a: b"), "\"a: b\"", "\"a: b\""},
      {std::string("- x"), "\"- x\"", "\"- x\""},
      {int64_t{-42}, "-42", "-42"},
      {sql::BigInt{"123456789012345678901234567890"}, "123456789012345678901234567890",
       "123456789012345678901234567890"},
      {1e6, "1000000", "1.0e+06"},
      {0.0001, "0.0001", "0.0001"},
      {1.5, "1.5", "1.5"},
      {1e21, "1e+21", "1.0e+21"},
      {1e-7, "1e-7", "1.0e-07"},
      {-0.0, "-0", "-0.0"},
      {std::numeric_limits<double>::infinity(), nullptr, ".inf"},
      {std::numeric_limits<double>::quiet_NaN(), nullptr, ".nan"},
      {true, "true", "true"},
      {false, "false", "false"},
      {sql::Bytes{0, 1, 2, 253, 254, 255}, "\"AAEC/f7/\"", "!!binary AAEC/f7/"},
      {sql::Bytes{'a'}, "\"YQ==\"", "!!binary YQ=="},
      {sql::Bytes{}, "\"\"", "!!binary "},
      {At(1136214245, 500000000), "\"2006-01-02T15:04:05.5Z\"", "2006-01-02T15:04:05.5Z"},
      {At(1136214245, 0, -7 * 3600), "\"2006-01-02T08:04:05-07:00\"", "2006-01-02T08:04:05-07:00"},
      {At(-62167219200 + 45296, 123), "\"0000-01-01T12:34:56.000000123Z\"",
       "\"0000-01-01T12:34:56.000000123Z\""},
  };
  for (const auto& c : cases) {
    // The YAML form labels the trace because it exists for every case, while json may be null.
    SCOPED_TRACE(c.yaml);
    std::string json;
    Status st = AppendJSONValue(json, c.value);
    // For infinity and NaN only the error is checked, not anything left in `json`.
    if (c.json == nullptr) {
      EXPECT_FALSE(st.has_value());
    } else {
      ASSERT_TRUE(st.has_value());
      EXPECT_EQ(json, c.json);
    }
    std::string yaml;
    AppendYAMLValue(yaml, c.value);
    EXPECT_EQ(yaml, c.yaml);
  }
}

// Each value as YAML 1.1 (PyYAML) and 1.2 (ruamel.yaml) readers both take it
// for the same value and type: floats always with a point and a signed
// exponent, texts quoted whenever either reader's implicit types would
// match them, timestamps quoted when a reader cannot hold them.
TEST(ValueForms, YamlReadsBackAsTheSameTypeInEitherReader) {
  // Epoch seconds of the first instant of year 1 and of year 10000. The cases below place times on
  // either side of these bounds.
  constexpr int64_t kYear1 = -62135596800;
  constexpr int64_t kYear10000 = 253402300800;
  struct Case {
    sql::Value value;
    const char* yaml;
  } cases[] = {
      // Doubles: the shortest digits, the form normalised.
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {5.0, "5.0"},
      {1e3, "1000.0"},
      {500000.0, "500000.0"},
      {-12.05, "-12.05"},
      {1e-5, "1.0e-05"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5.0e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
      // Texts either reader takes for something else.
      {std::string("+.inf"), "\"+.inf\""},
      {std::string("+.INF"), "\"+.INF\""},
      {std::string(".Inf"), "\".Inf\""},
      {std::string(".NaN"), "\".NaN\""},
      {std::string("<<"), "\"<<\""},
      {std::string("="), "\"=\""},
      {std::string("~"), "\"~\""},
      {std::string("y"), "\"y\""},
      {std::string("N"), "\"N\""},
      {std::string("No"), "\"No\""},
      {std::string("ON"), "\"ON\""},
      {std::string("off"), "\"off\""},
      {std::string("False"), "\"False\""},
      {std::string("NULL"), "\"NULL\""},
      {std::string("1_000"), "\"1_000\""},
      {std::string("0x1F"), "\"0x1F\""},
      {std::string("0o17"), "\"0o17\""},
      {std::string("017"), "\"017\""},
      {std::string("0b1_0"), "\"0b1_0\""},
      {std::string("+_1"), "\"+_1\""},
      {std::string("1:20"), "\"1:20\""},
      {std::string("1:20.5"), "\"1:20.5\""},
      {std::string("12:30:00"), "\"12:30:00\""},
      {std::string(".5"), "\".5\""},
      {std::string("+.5e3"), "\"+.5e3\""},
      {std::string("._"), "\"._\""},
      {std::string("5."), "\"5.\""},
      {std::string("1e3"), "\"1e3\""},
      {std::string("1E+3"), "\"1E+3\""},
      {std::string("+1"), "\"+1\""},
      {std::string("0x_"), "\"0x_\""},
      {std::string("2001-12-14"), "\"2001-12-14\""},
      {std::string("2001-13-01"), "\"2001-13-01\""},
      {std::string("2001-12-14 21:59:43"), "\"2001-12-14 21:59:43\""},
      {std::string("2026-03-08T02:30:00Z"), "\"2026-03-08T02:30:00Z\""},
      {std::string("2001-12-14t21:59:43.10-05:00"), "\"2001-12-14t21:59:43.10-05:00\""},
      {std::string("2001-1-4 1:59:43.10 -5"), "\"2001-1-4 1:59:43.10 -5\""},
      {std::string("? x"), "\"? x\""},
      {std::string("a #b"), "\"a #b\""},
      // Texts no reader takes for anything else stay plain.
      {std::string("tRuE"), "tRuE"},
      {std::string("yes please"), "yes please"},
      {std::string("Offset"), "Offset"},
      {std::string("nan"), "nan"},
      {std::string("+.nan"), "+.nan"},
      {std::string("0:20"), "0:20"},
      {std::string("1:60"), "1:60"},
      {std::string("0x"), "0x"},
      {std::string("1-2"), "1-2"},
      {std::string("abc1"), "abc1"},
      {std::string("_"), "_"},
      {std::string("_1"), "_1"},
      {std::string("2001-1-4"), "2001-1-4"},
      {std::string("2001-12-14 21:59"), "2001-12-14 21:59"},
      {std::string("<a"), "<a"},
      {std::string("..."), "..."},
      {std::string("a#b"), "a#b"},
      {std::string("a:b"), "a:b"},
      // Times: as timestamps while both readers can hold them.
      {At(kYear1 + 86400), "0001-01-02T00:00:00Z"},
      {At(kYear10000 - 86400, 999999999), "9999-12-31T00:00:00.999999999Z"},
      {At(-1, 500000000, 3600), "1970-01-01T00:59:59.5+01:00"},
      {At(-62167219200), "\"0000-01-01T00:00:00Z\""},
      {At(kYear1), "\"0001-01-01T00:00:00Z\""},
      {At(kYear1 - 1800, 0, 3600), "\"0001-01-01T00:30:00+01:00\""},
      {At(kYear10000 + 1800, 0, -3600), "\"9999-12-31T23:30:00-01:00\""},
      {At(kYear10000 - 1, 999999500), "\"9999-12-31T23:59:59.9999995Z\""},
      {At(0, 0, 25 * 3600), "\"1970-01-02T01:00:00+25:00\""},
      {At(kYear10000), "\"10000-01-01 00:00:00 +0000 UTC\""},
  };
  // Only exact text is compared. The behaviour of the two readers is captured in the expected
  // strings and is not parsed here. The times show the rule: At(kYear1 - 1800, 0, 3600) reads
  // locally as 0001-01-01T00:30, yet it is quoted because its UTC instant is in year 0. The first
  // day of year 1 is quoted too. At kYear10000, AppendRFC3339Nano fails, so a different, non-RFC
  // 3339 form is written, quoted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::string yaml;
    AppendYAMLValue(yaml, c.value);
    EXPECT_EQ(yaml, c.yaml);
  }
}

// Each kind of character that a reader may refuse, fold or take for a line
// break, as a value and as a column name: both documents read back to the
// same text (ill-formed UTF-8 to its repaired form).
TEST(RowWriter, EveryCharacterClassReadsBack) {
  // The last two entries hold ill-formed and multi-byte UTF-8, so their expected read-back is the
  // repaired text and not the input.
  const std::string kinds[] = {
      std::string("nul ") + '\0' + " bel \x07 esc \x1b[31m tab \t cr \r lf \n",
      "osc \x1b]0;title\x07 del \x7f",
      "c1 \xC2\x80 csi \xC2\x9B"
      "2J \xC2\x9F",
      "nel \xC2\x85 end",
      "rlo \xE2\x80\xAE lri \xE2\x81\xA6 pdi \xE2\x81\xA9 lrm \xE2\x80\x8E",
      "ls \xE2\x80\xA8 ps \xE2\x80\xA9",
      "bom \xEF\xBB\xBF inside",
      "nonchars \xEF\xBF\xBE \xEF\xBF\xBF",
      "lone \xff, cut \xE2\x82 and \xC0\xAF",
      "nbsp \xC2\xA0 \xF0\x9F\x98\x80 caf\xC3\xA9",
  };
  for (const std::string& text : kinds) {
    SCOPED_TRACE(testing::PrintToString(text));
    // Invalid bytes are written as U+FFFD, so both documents must read back to the repaired text
    // rather than the raw one.
    const std::string want = strings::RepairUtf8(text);
    std::ostringstream yaml_out, json_out;
    for (auto [output, out] : {std::pair{"yaml", &yaml_out}, std::pair{"json", &json_out}}) {
      // The text serves as the single column name as well as the value, so names get the same
      // escaping as cells.
      auto w = NewRowWriter(output, {text}, *out);
      ASSERT_TRUE(w->Row(std::vector<sql::Value>{text}).has_value());
      ASSERT_TRUE(w->Finish().has_value());
    }
    // Nothing outside YAML 1.2's printable set, nothing a terminal acts on,
    // and no line break but LF, which a YAML 1.1 reader would fold.
    // JSON may hold the other characters raw, but for the C1 and direction
    // controls.
    for (const std::string& document : {yaml_out.str(), json_out.str()}) {
      // Only YAML starts with the "---" marker; JSON starts with "[", as
      // DocumentsWithAndWithoutRows shows.
      const bool yaml = document.starts_with("---");
      for (size_t i = 0; i < document.size(); ++i) {
        auto c = static_cast<unsigned char>(document[i]);
        // Bytes of 0x80 and above pass this check, so UTF-8 sequences are allowed, but NUL, tab,
        // CR, ESC, BEL and DEL must all appear escaped.
        EXPECT_TRUE((c >= 0x20 && c != 0x7f) || c == '\n') << "byte " << int{c} << " at " << i;
      }
      for (std::string_view raw :
           {"\xC2\x80", "\xC2\x85", "\xC2\x9B", "\xC2\x9F", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF",
            "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9"}) {
        // YAML must contain none of the listed sequences. JSON must lack only those led by 0xC2
        // and the direction controls.
        if (!yaml && !raw.starts_with("\xC2") && !strings::IsDirectionControl(raw)) continue;
        EXPECT_EQ(document.find(raw), std::string::npos) << testing::PrintToString(std::string(raw));
      }
    }
    // The top-level array holds one object per row, so one row gives size 1.
    nlohmann::json parsed = nlohmann::json::parse(json_out.str());
    ASSERT_EQ(parsed.size(), 1u);
    // The first member's key is the column name and its value is the cell, both compared with the
    // repaired text.
    EXPECT_EQ(parsed[0].begin().key(), want);
    EXPECT_EQ(parsed[0].begin().value(), want);

    YAML::Node doc = YAML::Load(yaml_out.str());
    ASSERT_TRUE(doc.IsSequence());
    // doc[0][0] is the first key/value mapping of the first row, matching the "- - key:" layout.
    EXPECT_EQ(doc[0][0]["key"].as<std::string>(), want);
    EXPECT_EQ(doc[0][0]["value"].as<std::string>(), want);
  }
}

TEST(RowWriter, DocumentsWithAndWithoutRows) {
  // "human" is not "yaml", so it gives JSON, and "YAML" shows the match ignores case. Each case
  // wants the whole document, trailing newlines included.
  struct Case {
    const char* output;
    std::vector<std::vector<sql::Value>> rows;
    const char* want;
  } cases[] = {
      {"json", {}, "[]\n"},
      {"human",
       {{int64_t{1}, std::string("x")}, {std::monostate{}, std::string("z")}},
       "[{\"id\":1,\"name\":\"x\"},{\"id\":null,\"name\":\"z\"}]\n"},
      {"YAML", {}, "---\n[]\n\n"},
      {"yaml",
       {{int64_t{1}, std::string("x")}, {std::monostate{}, std::string("z")}},
       "---\n- - key: id\n    value: 1\n  - key: name\n    value: x\n"
       "- - key: id\n    value: null\n  - key: name\n    value: z\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::ostringstream out;
    // A missing value (std::monostate) prints as null in both forms.
    auto w = NewRowWriter(c.output, {"id", "name"}, out);
    for (const auto& r : c.rows) ASSERT_TRUE(w->Row(r).has_value());
    ASSERT_TRUE(w->Finish().has_value());
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(RowWriter, DuplicateColumnNamesGiveDuplicateMembers) {
  std::ostringstream out;
  auto w = NewRowWriter("json", {"a", "a"}, out);
  ASSERT_TRUE(w->Row(std::vector<sql::Value>{int64_t{1}, int64_t{2}}).has_value());
  ASSERT_TRUE(w->Finish().has_value());
  // Members follow the column order, and neither duplicate is dropped or renamed.
  EXPECT_EQ(out.str(), "[{\"a\":1,\"a\":2}]\n");
}

// A row without a JSON form fails whole: none of its text stays behind,
// whether the failing value comes first or after others.
TEST(RowWriter, FailedRowLeavesNoText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::ostringstream out;
  auto w = NewRowWriter("json", {"n", "d"}, out);
  ASSERT_TRUE(w->Row(std::vector<sql::Value>{int64_t{1}, 2.5}).has_value());
  // The NaN comes after n has been written, yet the final output keeps none of this row's text.
  EXPECT_EQ(w->Row(std::vector<sql::Value>{int64_t{2}, nan}).error().message(),
            "json: unsupported value: NaN");
  // Here the NaN is the first cell, so the row fails before any member is written.
  EXPECT_FALSE(w->Row(std::vector<sql::Value>{nan, int64_t{3}}).has_value());
  ASSERT_TRUE(w->Row(std::vector<sql::Value>{int64_t{4}, 0.5}).has_value());
  ASSERT_TRUE(w->Finish().has_value());
  // Only rows 1 and 4 remain, joined by a single comma, so a failed row's separator is withdrawn
  // as well.
  EXPECT_EQ(out.str(), "[{\"n\":1,\"d\":2.5},{\"n\":4,\"d\":0.5}]\n");
}

// A row given as views prints byte for byte as the values they stand for,
// in both documents; a failing view row leaves nothing, as a value row does.
TEST(RowWriter, ViewsPrintAsTheirValues) {
  using Form = sql::CellView::Form;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // These texts repeat the escaping cases of the first test and add one 300-byte text.
  const std::vector<std::string> texts = {"plain",
                                          "",
                                          "<a&b>",
                                          "two\nlines\t\"q\" \\",
                                          "bad \xff byte",
                                          "\x7f \xC2\x9B \xC2\x85",
                                          "\xE2\x80\xA8",
                                          "\xE2\x80\xAE"
                                          "txt",
                                          "123",
                                          "true",
                                          "a: b",
                                          "- x",
                                          "caf\xC3\xA9",
                                          std::string(300, 'w')};
  // Pairs a view's stored text with the value it stands for. It is reused for decimals, where the
  // value is a double.
  struct Integer {
    const char* text;
    sql::Value value;
  };
  // The last entry is past the int64_t range, so its value side is a sql::BigInt.
  const Integer integers[] = {{"0", int64_t{0}},
                              {"-42", int64_t{-42}},
                              {"9223372036854775807", std::numeric_limits<int64_t>::max()},
                              {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                              {"9999999999999999999", sql::BigInt{"9999999999999999999"}}};
  // The view text "500000" must print as the double 500000.0 does, which is "500000.0" in YAML. So
  // decimal views are printed in the double's form, not echoed as stored.
  const Integer decimals[] = {{"0.5", 0.5},
                              {"-12.05", -12.05},
                              {"0.0001", 0.0001},
                              {"500000", 500000.0},
                              {"999999.999999999", 999999.999999999},
                              {"-0.00012345678901234", -0.00012345678901234}};
  const std::vector<sql::Value> others = {std::monostate{},
                                          0.5,
                                          1e6,
                                          -0.0,
                                          sql::BigInt{"1" + std::string(30, '0')},
                                          true,
                                          sql::Bytes{1, 2},
                                          At(1136214245, 500000000)};
  std::vector<sql::Value> values;
  std::vector<sql::CellView> views;
  // The reserve is needed. Each kValue view keeps &values.back(), and a reallocation during a
  // later push_back would leave the earlier pointers dangling.
  values.reserve(texts.size() + std::size(integers) + std::size(decimals) + others.size());
  for (const auto& t : texts) {
    values.emplace_back(t);
    // Text views point into `texts`, which lives until the writers are done.
    views.push_back({Form::kText, t, nullptr});
  }
  for (const auto& i : integers) {
    values.push_back(i.value);
    views.push_back({Form::kInteger, i.text, nullptr});
  }
  for (const auto& d : decimals) {
    values.push_back(d.value);
    views.push_back({Form::kDecimal, d.text, nullptr});
  }
  for (const auto& v : others) {
    values.push_back(v);
    // This pointer stays valid only because of the reserve above.
    views.push_back({Form::kValue, {}, &values.back()});
  }
  std::vector<std::string> columns;
  for (size_t i = 0; i < values.size(); ++i) columns.push_back("c" + std::to_string(i));
  // `bad` must outlive the writers, since bad_views keeps its address.
  const sql::Value bad = nan;
  std::vector<sql::Value> bad_values = values;
  // Only the last cell differs, so the failure comes after every other cell of the row has been
  // formed.
  bad_values.back() = bad;
  std::vector<sql::CellView> bad_views = views;
  bad_views.back() = {Form::kValue, {}, &bad};
  for (const char* output : {"json", "yaml"}) {
    SCOPED_TRACE(output);
    std::ostringstream by_value, by_view;
    auto v = NewRowWriter(output, columns, by_value);
    auto w = NewRowWriter(output, columns, by_view);
    // A second round makes the row separator part of what is compared.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(v->Row(values).has_value());
      ASSERT_TRUE(w->Row(std::span<const sql::CellView>(views)).has_value());
    }
    // YAML writes NaN as .nan, so only JSON has a failing row to test.
    if (std::string(output) == "json") {
      EXPECT_FALSE(v->Row(bad_values).has_value());
      EXPECT_EQ(w->Row(std::span<const sql::CellView>(bad_views)).error().message(),
                "json: unsupported value: NaN");
    }
    ASSERT_TRUE(v->Finish().has_value());
    ASSERT_TRUE(w->Finish().has_value());
    // Equal output also shows that the failed view row left nothing, just as the failed value row
    // did.
    EXPECT_EQ(by_view.str(), by_value.str());
  }
}

// Documents longer than the output buffer come out whole and in order.
TEST(RowWriter, LongDocumentsSpanManyWrites) {
  for (const char* output : {"json", "yaml"}) {
    SCOPED_TRACE(output);
    std::ostringstream out;
    // JSON opens with "[" and YAML with "---\n"; every row is appended to want as it is written.
    std::string want = std::string(output) == "json" ? "[" : "---\n";
    auto w = NewRowWriter(output, {"i"}, out);
    for (int64_t i = 0; i < 20000; ++i) {
      ASSERT_TRUE(w->Row(std::vector<sql::Value>{i}).has_value());
      if (std::string(output) == "json") {
        // JSON puts a comma before every row but the first.
        want += (i ? ",{\"i\":" : "{\"i\":") + std::to_string(i) + "}";
      } else {
        want += "- - key: i\n    value: " + std::to_string(i) + "\n";
      }
    }
    ASSERT_TRUE(w->Finish().has_value());
    // Finish closes JSON with "]\n" and YAML with a blank line.
    want += std::string(output) == "json" ? "]\n" : "\n";
    EXPECT_EQ(out.str(), want);
  }
}

}  // namespace
}  // namespace cvql::render
