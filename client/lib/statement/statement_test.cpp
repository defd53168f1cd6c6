/*
 * Drives the statement helpers through table-driven cases, each row carrying a name or text that
 * the loop prints when a check fails. StatementGatherer is fed one line at a time through AddLine,
 * which returns true on the line that completes a statement. After that, text() holds the gathered
 * statement and dropped() holds whatever rest of the last line still holds a statement. Stress
 * tests feed 100000 lines to each kind of statement. A seeded random test checks the gatherer
 * against ClosesApplicationBlock applied to the joined text, line after line.
 */
#include <gtest/gtest.h>

#include <random>

#include "client/lib/statement/gatherer.h"
#include "client/lib/statement/patterns.h"
#include "client/lib/statement/terminator.h"
#include "client/lib/statement/text.h"

namespace cvql::statement {
namespace {

// One row of the Lines test: `lines` are fed in order, each standing for one typed line or for a
// recalled statement holding line feeds.
struct GatherCase {
  const char* name;
  std::vector<const char*> lines;
  // Line index at which the statement completes (-1: never) and its text.
  int completes_at;
  const char* text;
};

TEST(StatementGatherer, Lines) {
  const GatherCase cases[] = {
      {"one line", {"select 1;"}, 0, "select 1;"},
      {"rest of line dropped", {"select 1; select 2;"}, 0, "select 1;"},
      {"two lines joined by a line feed", {"  select *  ", "  from t;  "}, 1, "select *\nfrom t;"},
      {"empty first line completes empty", {""}, 0, ""},
      {"empty lines inside skipped", {"select", "", "   ", "1;"}, 3, "select\n1;"},
      {"slash command at once", {"/agents"}, 0, "/agents"},
      {"semicolon in text does not end", {"select 'a;b'", "from t;"}, 1, "select 'a;b'\nfrom t;"},
      {"text spanning lines keeps its break", {"select 'a", "b;c' x;"}, 1, "select 'a\nb;c' x;"},
      {"doubled quote stays inside", {"select 'it''s;' ;"}, 0, "select 'it''s;' ;"},
      {"quoted names", {"select \"a;\", `b;` from t; x"}, 0, "select \"a;\", `b;` from t;"},
      {"line comment ends with its line", {"select 2 -- no;", "from t;"}, 1, "select 2 -- no;\nfrom t;"},
      {"block comment across lines", {"select /* a;", "b; */ 1;"}, 1, "select /* a;\nb; */ 1;"},
      {"recalled statement read as its lines",
       {"select 2 -- note\n  FROM t;"},
       0,
       "select 2 -- note\nFROM t;"},
      {"recalled lines after the end dropped", {"select 1;\nselect 2;"}, 0, "select 1;"},
      {"recalled unfinished statement goes on", {"select\n1", "from t;"}, 1, "select\n1\nfrom t;"},
      {"application block gathers until end",
       {"begin application app1;", "insert into a select * from b;", "end application with (x = 'y');"},
       2,
       "begin application app1;\ninsert into a select * from b;\nend application with (x = 'y');"},
      {"describe opens a block too",
       {"DESCRIBE BEGIN APPLICATION a;", "x;", "END APPLICATION;"},
       2,
       "DESCRIBE BEGIN APPLICATION a;\nx;\nEND APPLICATION;"},
      {"leading spaces do not open a block", {"  begin application a;", "x;"}, 0, "begin application a;"},
      {"unfinished", {"select", "1"}, -1, "select\n1"},
      // Inside quotes and comments the end-of-block words end nothing.
      {"block's end in a quote", {"select 'a", "end application;'"}, -1, "select 'a\nend application;'"},
      {"block's end in a quote on one line",
       {"SELECT 'end application;", "';"},
       1,
       "SELECT 'end application;\n';"},
      {"block's end quoted inside a block",
       {"begin application a;", "INSERT INTO t VALUES ('end application;');", "END APPLICATION;"},
       2,
       "begin application a;\nINSERT INTO t VALUES ('end application;');\nEND APPLICATION;"},
      {"block's end in comments inside a block",
       {"begin application a;", "/* end application; */", "-- end application;", "end application;"},
       3,
       "begin application a;\n/* end application; */\n-- end application;\nend application;"},
      {"a comment line hides nothing of a block",
       {"BEGIN APPLICATION a", "-- note", "INSERT INTO t VALUES (1);", "END APPLICATION;"},
       3,
       "BEGIN APPLICATION a\n-- note\nINSERT INTO t VALUES (1);\nEND APPLICATION;"},
      {"a line break in a closing's quote",
       {"begin application a;", "END APPLICATION WITH ('x", "y');"},
       2,
       "begin application a;\nEND APPLICATION WITH ('x\ny');"},
      {"a closing's ';' on a line of its own",
       {"begin application a;", "END APPLICATION", ";"},
       2,
       "begin application a;\nEND APPLICATION\n;"},
      // Inside a block a BEGIN is one more of its lines.
      {"a second BEGIN inside a block",
       {"BEGIN APPLICATION a;", "INSERT INTO t VALUES (1);", "BEGIN APPLICATION b;", "END APPLICATION;"},
       3,
       "BEGIN APPLICATION a;\nINSERT INTO t VALUES (1);\nBEGIN APPLICATION b;\nEND APPLICATION;"},
      {"a block after a header comment",
       {"-- deploy", "/* by hand */", "BEGIN APPLICATION a;", "INSERT INTO t VALUES (1);",
        "END APPLICATION;"},
       4,
       "-- deploy\n/* by hand */\nBEGIN APPLICATION a;\nINSERT INTO t VALUES (1);\nEND APPLICATION;"},
      // White space and comments between the closing words, and before
      // their ";", read as one blank; the words start a word.
      {"a comment before a closing's ';'",
       {"begin application a;", "x;", "END APPLICATION /* done; */;"},
       2,
       "begin application a;\nx;\nEND APPLICATION /* done; */;"},
      {"a line comment before a closing's ';'",
       {"begin application a;", "END APPLICATION -- done", ";"},
       2,
       "begin application a;\nEND APPLICATION -- done\n;"},
      {"a tab between the words",
       {"begin application a;", "END\t APPLICATION;"},
       1,
       "begin application a;\nEND\t APPLICATION;"},
      {"the words on two lines",
       {"begin application a;", "END", "  APPLICATION;"},
       2,
       "begin application a;\nEND\nAPPLICATION;"},
      {"comment lines between the words",
       {"begin application a;", "END", "-- done", "/* x */ APPLICATION/**/WITH", "('k' = 'v') -- y", ";"},
       5,
       "begin application a;\nEND\n-- done\n/* x */ APPLICATION/**/WITH\n('k' = 'v') -- y\n;"},
      {"a word that only ends in end",
       {"begin application a;", "INSERT INTO t SELECT * FROM legend application;", "x_end application;",
        "END APPLICATION;"},
       3,
       "begin application a;\nINSERT INTO t SELECT * FROM legend application;\nx_end application;\nEND "
       "APPLICATION;"},
      {"a quote between the words",
       {"begin application a;", "END '' APPLICATION;"},
       -1,
       "begin application a;\nEND '' APPLICATION;"},
      {"a line that begins in a quote opens no block",
       {"select 'x", "begin application a';"},
       1,
       "select 'x\nbegin application a';"},
      // What lies inside quotes and comments is kept as typed; outside them
      // lines are trimmed and empty ones skipped.
      {"lines of a literal kept",
       {"INSERT INTO t VALUES ('def f():", "    return 1", "", "  end  ');  "},
       3,
       "INSERT INTO t VALUES ('def f():\n    return 1\n\n  end  ');"},
      {"blanks before a break in a literal", {"SELECT 'a   ", "b';"}, 1, "SELECT 'a   \nb';"},
      {"tabs and blank lines in a literal", {"SELECT '", "\tx", "   ", "';"}, 3, "SELECT '\n\tx\n   \n';"},
      {"quoted names and bytes",
       {"SELECT \"col", "  x\", X'00  ", "  ff' FROM `a", " b`;"},
       3,
       "SELECT \"col\n  x\", X'00  \n  ff' FROM `a\n b`;"},
      {"lines outside quotes trimmed", {"SELECT", "    a,", "    b", "FROM t;"}, 3, "SELECT\na,\nb\nFROM t;"},
      {"block comment kept as typed",
       {"SELECT /* a  ", "", "   b */  ", "  1;"},
       3,
       "SELECT /* a  \n\n   b */\n1;"},
      {"line comment trimmed", {"SELECT 1 -- x  ", "  ;"}, 1, "SELECT 1 -- x\n;"},
      {"literal inside a block",
       {"begin application a;", "insert into t values ('x  ", "", "  y');", "end application;"},
       4,
       "begin application a;\ninsert into t values ('x  \n\n  y');\nend application;"},
      {"recalled literal keeps its lines", {"SELECT 'a\n  b\n\n c  ';"}, 0, "SELECT 'a\n  b\n\n c  ';"},
      // A "/" command begins with "/", a statement may begin with "/*".
      {"comment before a statement", {"/* note */ SELECT a", "FROM t;"}, 1, "/* note */ SELECT a\nFROM t;"},
      {"comment over lines before a statement", {"/* a", "b */ SELECT 1;"}, 1, "/* a\nb */ SELECT 1;"},
      // A ";" that ends nothing but blanks and comments is no statement.
      {"stray ';' before a statement", {"; select 1;"}, 0, "select 1;"},
      {"stray ';'s alone", {" ; ;; "}, 0, ""},
      {"stray ';' after a comment line", {"-- note", "; SELECT 1;"}, 1, "SELECT 1;"},
      {"stray ';' after a block comment", {"-- x", "/* a;", "b */ ; select", "2;"}, 3, "select\n2;"},
      {"stray ';' ends the lines before it", {"-- x", "/* a;", "b */ ;"}, 2, ""},
      {"statement after a stray ';' goes on", {";select", "1;"}, 1, "select\n1;"},
      {"comment kept before a statement", {"-- note", "select 1;"}, 1, "-- note\nselect 1;"},
      {"quoted ';' is a statement", {"';'", ";"}, 1, "';'\n;"},
      {"slash command after a stray ';'", {"; /agents"}, 0, "/agents"},
  };
  for (const auto& c : cases) {
    StatementGatherer g;
    int done = -1;
    // Feeding stops at the first completing line, so later lines are never given. For a row that
    // never completes, every line is fed and done stays -1.
    for (size_t i = 0; i < c.lines.size() && done < 0; ++i) {
      if (g.AddLine(c.lines[i])) done = static_cast<int>(i);
    }
    EXPECT_EQ(done, c.completes_at) << c.name;
    // text() is checked for unfinished rows too, where it shows the partial statement gathered so
    // far.
    EXPECT_EQ(g.text(), c.text) << c.name;
  }
}

TEST(StatementGatherer, DroppedRestIsKeptWhenItHoldsAStatement) {
  // Only the last line of `lines` may complete the statement, and dropped() is compared only after
  // it; it holds the text after the closing ";" trimmed, or "" when that text has only blanks, ";"
  // and comments.
  struct Case {
    const char* name;
    std::vector<const char*> lines;  // the last one completes the statement
    const char* text;
    const char* dropped;
  };
  const Case cases[] = {
      {"trailing blanks", {"select 1;  \t "}, "select 1;", ""},
      {"trailing lone ';'", {"select 1; ;"}, "select 1;", ""},
      {"trailing ';' without a blank", {"select 1;;"}, "select 1;", ""},
      {"trailing line comment", {"select 1; -- the count"}, "select 1;", ""},
      {"trailing block comment", {"select 1; /* later */ ;"}, "select 1;", ""},
      {"two statements", {"select 1; select 2;"}, "select 1;", "select 2;"},
      {"three statements", {"select 1;  select 2; select 3;  "}, "select 1;", "select 2; select 3;"},
      {"unterminated rest", {"select 1; select"}, "select 1;", "select"},
      {"rest after a comment", {"select 1; /* c */ select 2;"}, "select 1;", "/* c */ select 2;"},
      {"quoted rest", {"select 1; '--'"}, "select 1;", "'--'"},
      {"on the last of two lines", {"select", "1; select 2;"}, "select\n1;", "select 2;"},
      {"recalled lines after the end", {"select 1;\n  select 2;"}, "select 1;", "select 2;"},
      {"recalled comment line after the end", {"select 1;\n-- note"}, "select 1;", ""},
      {"slash command", {"/agents; select 1;"}, "/agents; select 1;", ""},
      {"application block",
       {"begin application a;", "x; y;", "end application; select 9;"},
       "begin application a;\nx; y;\nend application;",
       "select 9;"},
      {"after a block",
       {"BEGIN APPLICATION a", "END APPLICATION; SELECT 2;"},
       "BEGIN APPLICATION a\nEND APPLICATION;",
       "SELECT 2;"},
      {"after a block's first closing",
       {"begin application a;", "end application with (k = 'v;'); select (2);"},
       "begin application a;\nend application with (k = 'v;');",
       "select (2);"},
      {"after a closing past quoted and commented ';'",
       {"begin application a;", "x 'a;b'; END /* ; */ APPLICATION -- ;", "; y;"},
       "begin application a;\nx 'a;b'; END /* ; */ APPLICATION -- ;\n;",
       "y;"},
      {"after a closing on one line past quoted ';'",
       {"begin application a;", "x 'a;b'; END\tAPPLICATION /* ; */ ; y;"},
       "begin application a;\nx 'a;b'; END\tAPPLICATION /* ; */ ;",
       "y;"},
      {"comment after a block",
       {"begin application a;", "end application; -- done"},
       "begin application a;\nend application;",
       ""},
      {"recalled lines after a block",
       {"begin application a\nend application;\nselect 1;"},
       "begin application a\nend application;",
       "select 1;"},
  };
  for (const auto& c : cases) {
    StatementGatherer g;
    for (size_t i = 0; i + 1 < c.lines.size(); ++i) {
      // Every line before the last must leave dropped() empty, so a rest is only reported once the
      // statement is complete.
      ASSERT_FALSE(g.AddLine(c.lines[i])) << c.name;
      EXPECT_EQ(g.dropped(), "") << c.name;
    }
    ASSERT_TRUE(g.AddLine(c.lines.back())) << c.name;
    EXPECT_EQ(g.text(), c.text) << c.name;
    EXPECT_EQ(g.dropped(), c.dropped) << c.name;
  }
}

// Each line is matched only where the statement could end in it; a paste of
// many lines gathers into the same statement as lines typed one by one.
TEST(StatementGatherer, LongPastesGatherWhole) {
  // With this many lines, any work repeated over all earlier text on each line would grow with the
  // square of the count, so the test would crawl.
  constexpr int kLines = 100000;
  StatementGatherer plain;
  ASSERT_FALSE(plain.AddLine("SELECT"));
  for (int i = 0; i < kLines; ++i) ASSERT_FALSE(plain.AddLine("1"));
  // The ";" on its own line ends the statement, and each "1" line is joined by a line feed, as
  // `want` rebuilds.
  ASSERT_TRUE(plain.AddLine(";"));
  std::string want = "SELECT";
  for (int i = 0; i < kLines; ++i) want += "\n1";
  EXPECT_EQ(plain.text(), want + "\n;");

  StatementGatherer block;
  ASSERT_FALSE(block.AddLine("begin application a;"));
  // Once the closing has opened its parenthesis, every "x;" line falls inside it and cannot end
  // the block; only ") ;" does.
  ASSERT_FALSE(block.AddLine("end application with ("));
  for (int i = 0; i < kLines; ++i) ASSERT_FALSE(block.AddLine("x;"));
  ASSERT_TRUE(block.AddLine(") ;"));
  // The blanks in these literals stand for the line feeds that join lines: each "x;" line adds
  // three bytes, its line feed and "x;", and the last line adds four.
  EXPECT_EQ(block.text().size(), std::string("begin application a; end application with (").size() +
                                     kLines * std::string(" x;").size() + std::string(" ) ;").size());

  // Every line of a literal is kept, inside a block too.
  StatementGatherer literal;
  ASSERT_FALSE(literal.AddLine("begin application a;"));
  ASSERT_FALSE(literal.AddLine("insert into t values ('"));
  // Even i gives "  end application; " and odd i gives "", all inside the open quote. Empty lines
  // are kept, not skipped, and the closing words end nothing there.
  for (int i = 0; i < kLines; ++i) ASSERT_FALSE(literal.AddLine(i % 2 ? "" : "  end application; "));
  ASSERT_TRUE(literal.AddLine("'); end application;"));
  // Each pair of lines adds a line feed, the untrimmed text, and a line feed for the empty line
  // that follows.
  EXPECT_EQ(literal.text().size(), std::string("begin application a;\ninsert into t values ('").size() +
                                       kLines / 2 * std::string("\n  end application; \n").size() +
                                       std::string("\n'); end application;").size());

  // One long line of many ";" that closes a block at its end.
  std::string line;
  // A single line of 200000 bytes holding 100000 ";" marks, none of which may end the block before
  // its closing words.
  for (int i = 0; i < kLines; ++i) line += "x;";
  StatementGatherer one;
  ASSERT_FALSE(one.AddLine("begin application a"));
  ASSERT_TRUE(one.AddLine(line + "end application; y;"));
  // Everything after the first closing ";" is left out of text() and goes to dropped().
  EXPECT_EQ(one.text(), "begin application a\n" + line + "end application;");
  EXPECT_EQ(one.dropped(), "y;");

  // Comment lines between the closing words are one blank, however many.
  StatementGatherer apart;
  ASSERT_FALSE(apart.AddLine("begin application a;"));
  ASSERT_FALSE(apart.AddLine("end"));
  // Even i gives a block comment and odd i a line comment, each holding a ";" that must end
  // nothing. However many there are, they read as one blank between "end" and "application".
  for (int i = 0; i < kLines; ++i) ASSERT_FALSE(apart.AddLine(i % 2 ? "-- x;" : "/* y; */"));
  ASSERT_TRUE(apart.AddLine("application;"));
  EXPECT_EQ(apart.text().size(), std::string("begin application a;\nend").size() +
                                     kLines / 2 * std::string("\n-- x;\n/* y; */").size() +
                                     std::string("\napplication;").size());
}

// The end of an application block is found on the line where the pattern
// first matches the whole text, however its words and parentheses fall on
// lines.
TEST(StatementGatherer, BlockEndsWhereThePatternFirstMatchesTheWholeText) {
  // The pieces mix closing words, parentheses, quotes, comments, a lone 0xff byte, a three-byte
  // UTF-8 character and "legend", whose tail spells end, so random lines hit many ways of
  // splitting a closing.
  const std::vector<std::string> pieces = {"end",
                                           "application",
                                           "END APPLICATION",
                                           "with",
                                           "With (",
                                           "(",
                                           ")",
                                           ";",
                                           " ;",
                                           "x",
                                           "a) ;",
                                           "'q'",
                                           "",
                                           "  ",
                                           "\xff",
                                           "\xe6\x96\x87",
                                           "end application with (",
                                           ") ;x",
                                           "end application;",
                                           "-- c",
                                           "/* x */",
                                           "legend",
                                           "end\tapplication"};
  // A fixed seed makes every run draw the same 3000 rounds, so a failure can be replayed.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    StatementGatherer g;
    // `whole` is the text the gatherer should hold, built alongside it from the same lines.
    std::string whole = "begin application a";
    ASSERT_FALSE(g.AddLine(whole));
    int want = -1, got = -1;
    for (int i = 0; i < 40 && (want < 0 || got < 0); ++i) {
      std::string line;
      // n starts at 0 to 3 and counts down to 0, so each line gets one to four pieces, each
      // followed by a space half the time.
      for (int n = static_cast<int>(random() % 4); n >= 0; --n) {
        line += pieces[random() % pieces.size()];
        if (random() % 2) line += ' ';
      }
      // Only spaces are trimmed off the ends, and a line that trims to nothing is not added to
      // `whole`, as the gatherer skips empty lines outside quotes. An all-space line trims to
      // empty: find_first_not_of gives npos, and erase(0, npos) clears it.
      std::string trimmed(line);
      trimmed.erase(0, trimmed.find_first_not_of(' '));
      trimmed.erase(trimmed.find_last_not_of(' ') + 1);
      if (want < 0 && !trimmed.empty()) {
        // The offset just past the new line feed, where the new line starts; a ";" before it was
        // already tested when its own line came.
        const size_t line_at = whole.size() + 1;
        whole += "\n" + trimmed;
        // Cut after the first ";" of the line at which the text closes.
        for (size_t at = whole.find(';', line_at); want < 0 && at != std::string::npos;
             at = whole.find(';', at + 1)) {
          // Every prefix up to a ";" of this line is tested in order, so the cut falls after the
          // first ";" at which the joined text closes the block.
          if (!ClosesApplicationBlock(whole.substr(0, at + 1))) continue;
          // The rest of the line past that ";" is what the gatherer leaves out of its text.
          whole.resize(at + 1);
          want = i;
        }
      }
      if (got < 0 && g.AddLine(line)) got = i;
      // Either side finishing ends the round: the gatherer must complete on the same line as the
      // model, with the same text.
      if (want >= 0 || got >= 0) {
        ASSERT_EQ(got, want) << whole;
        EXPECT_EQ(g.text(), whole);
        break;
      }
    }
  }
}

TEST(SplitCommand, Pieces) {
  struct Case {
    const char* command;
    std::vector<std::string> want;
    // Rows that leave this out expect every block to be closed; only rows with an unclosed BEGIN
    // set it.
    bool unclosed = false;
  };
  const Case cases[] = {
      {"select 1; select 2", {"select 1;", "select 2"}},
      // Pieces of only ";", blanks and comments are nothing to run.
      {"  ;; select 'a;b';  ", {"select 'a;b';"}},
      {"select 1; -- done", {"select 1;"}},
      {"; /* x; */ ; select 2;", {"select 2;"}},
      {"select 1 -- x;\n; select /* ; */ 2;", {"select 1 -- x;\n;", "select /* ; */ 2;"}},
      {"BEGIN APPLICATION a; insert x; insert y; END APPLICATION;",
       {"BEGIN APPLICATION a; insert x; insert y; END APPLICATION;"}},
      {"begin application a; q; End Application With (k = 'v'); select 3;",
       {"begin application a; q; End Application With (k = 'v');", "select 3;"}},
      {"begin application a; never closed;", {}, true},
      {"", {}},
      // The end-of-block words end nothing inside quotes and comments.
      {"begin application a; insert into t values ('end application;'); /* end application; */ end "
       "application;",
       {"begin application a; insert into t values ('end application;'); /* end application; */ end "
        "application;"}},
      {"begin application a; select 'end application;';", {}, true},
      // A block keeps its line breaks; a line feed reads as a blank in its
      // closing.
      {"begin application a;\n-- note\n  insert into t values (1);\n\n  END APPLICATION; SELECT 2;",
       {"begin application a;\n-- note\n  insert into t values (1);\nEND APPLICATION;", "SELECT 2;"}},
      {"begin application a; END APPLICATION WITH ('x\ny');",
       {"begin application a; END APPLICATION WITH ('x\ny');"}},
      {"begin application a; END APPLICATION\n; select 1;",
       {"begin application a; END APPLICATION\n;", "select 1;"}},
      {"begin application a; END\nAPPLICATION WITH (a,\nb);",
       {"begin application a; END\nAPPLICATION WITH (a,\nb);"}},
  };
  for (const auto& c : cases) {
    // SplitCommand takes the whole command at once. Its pieces drop those holding only ";", blanks
    // and comments. It reports a BEGIN with no closing through unclosed_block rather than as a
    // statement.
    const CommandStatements cut = SplitCommand(c.command);
    EXPECT_EQ(cut.statements, c.want) << c.command;
    EXPECT_EQ(cut.unclosed_block, c.unclosed) << c.command;
  }
}

TEST(UnsendableByte, FirstNulOrIllFormedByteByOffset) {
  struct Case {
    std::string text;
    std::optional<size_t> offset;
    const char* describe;
  };
  using namespace std::string_literals;
  // Rows built with the s suffix keep their embedded NUL bytes, which a plain literal turned into
  // std::string would stop at.
  const Case cases[] = {
      {"SELECT '\u6587';", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"SELECT '\xff\xfe';", 8, "byte 0xff at offset 8 is not UTF-8"},
      {"SELECT '\xed\xa0\x80';", 8, "byte 0xed at offset 8 is not UTF-8"},  // a surrogate
      {"ab\xc0\xaf", 2, "byte 0xc0 at offset 2 is not UTF-8"},              // overlong
      {"\xe6\x96", 0, "byte 0xe6 at offset 0 is not UTF-8"},                // cut short
      {"SEL\0ECT"s, 3, "a NUL byte at offset 3"},
      {"a\0b\xff"s, 1, "a NUL byte at offset 1"},
      {"a\xff\0"s, 1, "byte 0xff at offset 1 is not UTF-8"},
  };
  for (const auto& c : cases) {
    auto found = FindUnsendableByte(c.text);
    ASSERT_EQ(found.has_value(), c.offset.has_value()) << c.describe;
    // Whichever comes first by offset is reported: "a\0b\xff" gives the NUL at 1, while "a\xff\0"
    // gives the bad byte at 1.
    if (!found) continue;
    EXPECT_EQ(found->offset, *c.offset);
    EXPECT_EQ(found->Describe(), c.describe);
  }
}

TEST(Patterns, QuitWords) {
  struct Case {
    const char* text;
    bool quit;
  };
  const Case cases[] = {
      {"quit;", true},
      {"EXIT;", true},
      {"  Logout  ;", true},
      {"exit", false},
      {"SELECT * FROM exit;", false},
      {"select 1 as myexit;", false},
      {"exit; select 1", false},
      {"exit\n;", true},
      {"quit \n ;", true},
      {"select\nexit;", false},
  };
  // A quit word must be the whole statement, and a line feed counts as a space around it
  // ("exit\n;" quits). A quit word inside a longer statement, or without its ";", does not.
  for (const auto& c : cases) EXPECT_EQ(IsQuitStatement(c.text), c.quit) << c.text;
}

TEST(Patterns, CopyDownloads) {
  // The name keeps its double quotes as written, while the path comes back without its single
  // quotes and with its inner space.
  auto d = MatchCopyDownload("copy descriptor_source \"Pb\" to '/tmp/a b.desc';");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, CopyDownload::Kind::kDescriptorSource);
  EXPECT_EQ(d->name, "\"Pb\"");
  EXPECT_EQ(d->path, "/tmp/a b.desc");
  auto f = MatchCopyDownload("COPY FUNCTION_SOURCE fn TO 'out.jar' ;");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, CopyDownload::Kind::kFunctionSource);
  EXPECT_EQ(f->name, "fn");
  // A path not in single quotes does not match, so such a statement is not taken as a download.
  EXPECT_FALSE(MatchCopyDownload("COPY FUNCTION_SOURCE fn TO out.jar;"));
  EXPECT_FALSE(MatchCopyDownload("select 1;"));
}

TEST(Patterns, FileReferences) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"create x with ('file' = '@/tmp/a.proto');", {"/tmp/a.proto"}},
      {"x = \"@a\", y =   |@b', z ='@a'", {"a", "b"}},
      {"a='@1' b='@2' c='@3' d='@4' e='@5' f='@6'", {"1", "2", "3", "4", "5"}},
      {"a = '@x\ny'", {}},
      {"no refs = '@'", {""}},
      {"a =@x'", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FileReferences(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace cvql::statement
