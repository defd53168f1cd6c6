#include "client/lib/parser/completer_helpers.h"

#include <gtest/gtest.h>

namespace cvql::parser {
namespace {

TEST(TrimQuoteTest, Placeholder) { EXPECT_EQ(TrimQuote("';'"), ";"); }

}  // namespace
}  // namespace cvql::parser
