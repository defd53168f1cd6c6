#include "client/lib/oneshot.h"

#include <gtest/gtest.h>

#include "client/lib/session.h"

namespace cvql::client {
namespace {

TEST(OneShotStatements, CuttingTrimmingAndApplicationBlocks) {
  using V = std::vector<std::string>;
  struct Case {
    const char* command;
    V want;
    bool unclosed = false;
  } cases[] = {
      {"LIST ORGANIZATIONS;", {"LIST ORGANIZATIONS;"}},
      {" SELECT 1;  SELECT 2 ", {"SELECT 1;", "SELECT 2"}},
      {";;  ; ", {}},
      {"; -- none\n; /* none; */; SELECT 1;", {"SELECT 1;"}},
      {"", {}},
      {"SELECT ';' AS x; SELECT \"a;b\" FROM `c;d`; -- x;\nSELECT 3;",
       {"SELECT ';' AS x;", "SELECT \"a;b\" FROM `c;d`;", "-- x;\nSELECT 3;"}},
      {"SELECT 1 /* ; */ ;", {"SELECT 1 /* ; */ ;"}},
      {"BEGIN APPLICATION app1;  INSERT INTO a SELECT * FROM b;\n INSERT INTO c SELECT 1; END APPLICATION;",
       {"BEGIN APPLICATION app1; INSERT INTO a SELECT * FROM b;\nINSERT INTO c SELECT 1; END APPLICATION;"}},
      {"describe begin application x; s1; end application with ('k'='v');; SELECT 9;",
       {"describe begin application x; s1; end application with ('k'='v');", "SELECT 9;"}},
      // Inside a block a BEGIN is one more of its pieces: the whole block
      // goes, and the service names what is wrong with it.
      {"begin application a; s1; begin application b; s2; End Application;",
       {"begin application a; s1; begin application b; s2; End Application;"}},
      {"BEGIN APPLICATION a; x; DESCRIBE BEGIN APPLICATION b; y;", {}, true},
      {"SELECT 1; begin application a; s1;", {"SELECT 1;"}, true},
      // A block after lines of comments alone is a block.
      {"-- deploy\nBEGIN APPLICATION a;\nINSERT INTO t VALUES (1);\nEND APPLICATION;",
       {"-- deploy\nBEGIN APPLICATION a;\nINSERT INTO t VALUES (1);\nEND APPLICATION;"}},
      {"/* deploy */\n\n/* a\nb */ -- c\nbegin application a; s1; end application;",
       {"/* deploy */\n\n/* a\nb */ -- c\nbegin application a; s1; end application;"}},
      {"SELECT 1; -- deploy\nBEGIN APPLICATION a; s1; END APPLICATION;",
       {"SELECT 1;", "-- deploy\nBEGIN APPLICATION a; s1; END APPLICATION;"}},
      // As in the shell: the words begin a line, not a comment's or a
      // statement's rest, nor the inside of a comment.
      {"/* deploy */ BEGIN APPLICATION a; s1;", {"/* deploy */ BEGIN APPLICATION a;", "s1;"}},
      {"-- x\n  BEGIN APPLICATION a; s1;", {"-- x\n  BEGIN APPLICATION a;", "s1;"}},
      {"/* x\nBEGIN APPLICATION a */ s1; s2;", {"/* x\nBEGIN APPLICATION a */ s1;", "s2;"}},
      {"SELECT 1\nBEGIN APPLICATION a; s1;", {"SELECT 1\nBEGIN APPLICATION a;", "s1;"}},
      // White space and comments between the closing words read as one
      // blank; a word that only ends in "end" closes nothing.
      {"begin application a; s1; END APPLICATION /* done */;",
       {"begin application a; s1; END APPLICATION /* done */;"}},
      {"begin application a; s1; END APPLICATION -- done\n; SELECT 2;",
       {"begin application a; s1; END APPLICATION -- done\n;", "SELECT 2;"}},
      {"begin application a; s1; END\tAPPLICATION\f;", {"begin application a; s1; END\tAPPLICATION\f;"}},
      {"begin application a;\nEND\n  APPLICATION;", {"begin application a;\nEND\n  APPLICATION;"}},
      {"begin application a; END/**/APPLICATION/*x*/WITH/* y */ ('k'='v') -- z\n;",
       {"begin application a; END/**/APPLICATION/*x*/WITH/* y */ ('k'='v') -- z\n;"}},
      {"begin application a; INSERT INTO t SELECT * FROM legend application; END APPLICATION;",
       {"begin application a; INSERT INTO t SELECT * FROM legend application; END APPLICATION;"}},
      {"begin application a; x_end application; s1;", {}, true},
      {"begin application a; END 'x' APPLICATION;", {}, true},
      // A comment left open at the end goes as typed; complete ones do not.
      {"SELECT 1; /* x; SELECT 2;", {"SELECT 1;", "/* x; SELECT 2;"}},
      {"SELECT 1; /* a */ -- b\n /* c\n */", {"SELECT 1;"}},
      {"/* x", {"/* x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    OneShotPlan plan = OneShotStatements(c.command);
    EXPECT_EQ(plan.statements, c.want);
    EXPECT_EQ(plan.unclosed_block, c.unclosed);
  }
}

TEST(Session, UuidFormsAndQuotedIdentifiers) {
  const std::string canon = "0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0f";
  struct Case {
    std::string in;
    bool uuid;
  } cases[] = {
      {canon, true},
      {"0190F0A4-1C2B-7D3E-8F40-5A6B7C8D9E0F", true},
      {"0190f0a41c2b7d3e8f405a6b7c8d9e0f", true},
      {"{" + canon + "}", true},
      {"x" + canon + "y", true},
      {"urn:uuid:" + canon, true},
      {"URN:UUID:" + canon, true},
      {"0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0", false},
      {"0190f0a4x1c2b-7d3e-8f40-5a6b7c8d9e0f", false},
      {"my-org", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto u = ParseUUID(c.in);
    EXPECT_EQ(u.has_value(), c.uuid) << c.in;
    if (u) {
      EXPECT_EQ(*u, canon);
    }
  }
  EXPECT_EQ(QuoteIdentifier("my org"), "\"my org\"");
  EXPECT_EQ(QuoteIdentifier("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");
}

}  // namespace
}  // namespace cvql::client
