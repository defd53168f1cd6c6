#include <gtest/gtest.h>

#include "client/lib/statement/gatherer.h"
#include "client/lib/statement/patterns.h"
#include "client/lib/statement/terminator.h"

namespace cvql::statement {
namespace {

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
       "begin application app1; insert into a select * from b; end application with (x = 'y');"},
      {"describe opens a block too",
       {"DESCRIBE BEGIN APPLICATION a;", "x;", "END APPLICATION;"},
       2,
       "DESCRIBE BEGIN APPLICATION a; x; END APPLICATION;"},
      {"leading spaces do not open a block", {"  begin application a;", "x;"}, 0, "begin application a;"},
      {"unfinished", {"select", "1"}, -1, "select\n1"},
  };
  for (const auto& c : cases) {
    StatementGatherer g;
    int done = -1;
    for (size_t i = 0; i < c.lines.size() && done < 0; ++i) {
      if (g.AddLine(c.lines[i])) done = static_cast<int>(i);
    }
    EXPECT_EQ(done, c.completes_at) << c.name;
    EXPECT_EQ(g.text(), c.text) << c.name;
  }
}

TEST(StatementGatherer, DroppedRestIsKeptWhenItHoldsAStatement) {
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
       "begin application a; x; y; end application; select 9;",
       ""},
  };
  for (const auto& c : cases) {
    StatementGatherer g;
    for (size_t i = 0; i + 1 < c.lines.size(); ++i) {
      ASSERT_FALSE(g.AddLine(c.lines[i])) << c.name;
      EXPECT_EQ(g.dropped(), "") << c.name;
    }
    ASSERT_TRUE(g.AddLine(c.lines.back())) << c.name;
    EXPECT_EQ(g.text(), c.text) << c.name;
    EXPECT_EQ(g.dropped(), c.dropped) << c.name;
  }
}

TEST(SplitCommand, Pieces) {
  struct Case {
    const char* command;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"select 1; select 2", {"select 1;", "select 2"}},
      // A lone ";" is a piece of its own, not an empty one.
      {"  ;; select 'a;b';  ", {";", ";", "select 'a;b';"}},
      {"select 1 -- x;\n; select /* ; */ 2;", {"select 1 -- x;\n;", "select /* ; */ 2;"}},
      {"BEGIN APPLICATION a; insert x; insert y; END APPLICATION;",
       {"BEGIN APPLICATION a; insert x; insert y; END APPLICATION;"}},
      {"begin application a; q; End Application With (k = 'v'); select 3;",
       {"begin application a; q; End Application With (k = 'v');", "select 3;"}},
      {"begin application a; never closed;", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommand(c.command), c.want) << c.command;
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
  for (const auto& c : cases) EXPECT_EQ(IsQuitStatement(c.text), c.quit) << c.text;
}

TEST(Patterns, CopyDownloads) {
  auto d = MatchCopyDownload("copy descriptor_source \"Pb\" to '/tmp/a b.desc';");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, CopyDownload::Kind::kDescriptorSource);
  EXPECT_EQ(d->name, "\"Pb\"");
  EXPECT_EQ(d->path, "/tmp/a b.desc");
  auto f = MatchCopyDownload("COPY FUNCTION_SOURCE fn TO 'out.jar' ;");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, CopyDownload::Kind::kFunctionSource);
  EXPECT_EQ(f->name, "fn");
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
