// The grammar's tables are built by the first recognizer of each kind, not
// at program start. Alone in its binary: any other test would build them.
#include <gtest/gtest.h>

#include "client/lib/parser/recognizers.h"

namespace cvql::parser {
namespace {

TEST(LazyTablesTest, BuiltOnFirstConstructionOfEachKind) {
  EXPECT_FALSE(RivuDarivLexer::sharedTablesBuilt());
  EXPECT_FALSE(RivuDarivParser::sharedTablesBuilt());

  auto input = NewCharStream("CONTACT SALES;");
  ASSERT_TRUE(input);
  auto lexer = NewRivuDarivLexer(input->get());
  EXPECT_TRUE(RivuDarivLexer::sharedTablesBuilt());
  EXPECT_FALSE(RivuDarivParser::sharedTablesBuilt());

  antlr4::CommonTokenStream tokens(lexer.get());
  auto parser = NewRivuDarivParser(&tokens);
  EXPECT_TRUE(RivuDarivParser::sharedTablesBuilt());

  // A second parser shares the first one's ATN and caches.
  auto second = NewRivuDarivParser(&tokens);
  EXPECT_EQ(&second->getATN(), &parser->getATN());
  EXPECT_EQ(&second->getInterpreter<antlr4::atn::ParserATNSimulator>()->decisionToDFA,
            &parser->getInterpreter<antlr4::atn::ParserATNSimulator>()->decisionToDFA);
}

}  // namespace
}  // namespace cvql::parser
