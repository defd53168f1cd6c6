// Decision numbers that callers and documentation rely on, checked against
// the generated ATN: each belongs to the stated rule and has the stated shape.
// A rule written out of order or an alternative lost shifts them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "client/lib/parser/recognizers.h"

namespace cvql::parser {
namespace {

// A choice is a basic block start state, whose transitions are its alternatives; a loop is a
// star-loop entry state.
enum class Shape { kChoice, kLoop };

// One expected decision: its index in the ATN, the rule it must belong to, and the kind of state
// it must be.
struct DecisionRow {
  size_t decision;
  size_t rule;
  Shape shape;
  size_t alternatives;  // for a choice or optional part; 0: not checked
};

using P = RivuDarivParser;

// Rows need not be contiguous: decisions 43 to 49 and 62 to 220 have no row. A row with 0
// alternatives, like 229, checks only the rule and the shape.
constexpr DecisionRow kDecisions[] = {
    // command: the inner choices in order, then the choice among 28 statements.
    {0, P::RuleCommand, Shape::kChoice, 6},   // after SET DEFAULT
    {1, P::RuleCommand, Shape::kChoice, 2},   // START
    {2, P::RuleCommand, Shape::kChoice, 6},   // ALTER
    {3, P::RuleCommand, Shape::kChoice, 18},  // DROP
    {4, P::RuleCommand, Shape::kChoice, 3},   // GRANT
    {5, P::RuleCommand, Shape::kChoice, 2},   // REVOKE
    {6, P::RuleCommand, Shape::kChoice, 2},   // USER? after INVITE
    {7, P::RuleCommand, Shape::kChoice, 2},   // TERMINATE
    {8, P::RuleCommand, Shape::kChoice, 23},  // LIST or SHOW
    {9, P::RuleCommand, Shape::kChoice, 11},  // DESCRIBE
    {10, P::RuleCommand, Shape::kChoice, 2},  // COPY
    {11, P::RuleCommand, Shape::kChoice, 28},
    {12, P::RuleCreateRivuDarivObjects, Shape::kChoice, 17},
    {13, P::RuleUpdateRivuDarivObjects, Shape::kChoice, 7},
    {14, P::RuleEmailAddresses, Shape::kLoop, 0},
    {15, P::RuleRoleNameList, Shape::kLoop, 0},
    {16, P::RuleInvitationProperties, Shape::kLoop, 0},
    {17, P::RuleInvitationProperty, Shape::kChoice, 2},
    {18, P::RuleTerminateQuery, Shape::kChoice, 2},
    {19, P::RulePrintStmt, Shape::kChoice, 2},  // STORE?
    {20, P::RulePrintStmt, Shape::kChoice, 2},  // ENTITY?
    {21, P::RulePrintStmt, Shape::kChoice, 2},  // IN STORE
    {22, P::RulePrintStmt, Shape::kLoop, 0},    // more options
    {23, P::RulePrintStmt, Shape::kChoice, 2},  // WITH (...)
    {24, P::RulePublishToEntityStmt, Shape::kChoice, 2},
    {25, P::RulePublishToEntityStmt, Shape::kChoice, 2},
    {26, P::RulePrintOption, Shape::kChoice, 4},
    {27, P::RuleCreateOrganization, Shape::kLoop, 0},
    {28, P::RuleCreateOrganization, Shape::kChoice, 2},
    {29, P::RuleUpdateOrganization, Shape::kLoop, 0},
    {30, P::RuleUpdateOrgOption, Shape::kChoice, 3},
    {31, P::RuleOrgOption, Shape::kChoice, 2},
    {32, P::RuleCreateConnector, Shape::kChoice, 2},
    {33, P::RuleCreateConnectorProperties, Shape::kLoop, 0},
    {34, P::RuleUpdateConnectorProperties, Shape::kLoop, 0},
    {35, P::RuleCreateSecurityIntegration, Shape::kChoice, 2},
    {36, P::RuleCreateSecurityIntegrationProperties, Shape::kLoop, 0},
    {37, P::RuleSecurityIntegrationProperties, Shape::kChoice, 2},
    {38, P::RuleAlterQueryOperations, Shape::kLoop, 0},
    {39, P::RuleAlterQueryOperation, Shape::kChoice, 2},
    {40, P::RuleAlterRelationOperations, Shape::kLoop, 0},
    {41, P::RuleCreateMetricsIntegration, Shape::kChoice, 2},
    {42, P::RuleCreateMetricsIntegrationProperties, Shape::kLoop, 0},
    {50, P::RuleCreateStore, Shape::kChoice, 2},
    {51, P::RuleCreateStoreProperties, Shape::kLoop, 0},
    {52, P::RuleUpdateStoreProperties, Shape::kLoop, 0},
    {53, P::RuleConnectorNameOrId, Shape::kChoice, 2},
    {54, P::RuleConnectorProperties, Shape::kChoice, 5},
    {55, P::RuleDestinations, Shape::kLoop, 0},
    {56, P::RuleStoreProperties, Shape::kChoice, 53},
    {57, P::RuleGrantOwnership, Shape::kChoice, 2},   // return type of a function
    {58, P::RuleGrantOwnership, Shape::kChoice, 13},  // object block
    {59, P::RuleGrantRoleStmt, Shape::kChoice, 3},
    {60, P::RuleRevokeRoleStmt, Shape::kChoice, 3},
    {61, P::RuleRoleList, Shape::kLoop, 0},
    {221, P::RuleDataType, Shape::kLoop, 0},    // more structure fields
    {222, P::RuleDataType, Shape::kChoice, 4},  // primary alternative
    {223, P::RuleDataType, Shape::kLoop, 0},    // ARRAY suffix
    {224, P::RuleBaseType, Shape::kChoice, 2},
    {225, P::RuleBaseType, Shape::kChoice, 2},
    {226, P::RuleBaseType, Shape::kChoice, 2},
    {227, P::RuleBaseType, Shape::kChoice, 2},
    {228, P::RuleBaseType, Shape::kChoice, 2},
    {229, P::RuleBaseType, Shape::kChoice, 0},
    {230, P::RuleTimestampType, Shape::kChoice, 2},
    {231, P::RuleTimestampType, Shape::kChoice, 2},
    {232, P::RuleTimestampType, Shape::kChoice, 2},
    {233, P::RuleTimestampType, Shape::kChoice, 2},
    {234, P::RuleTimestampType, Shape::kChoice, 2},
    {235, P::RuleIdentifier, Shape::kChoice, 5},
    {236, P::RuleNonReserved, Shape::kChoice, 106},
    {237, P::RuleNumber, Shape::kChoice, 2},
};

// Builds a parser on empty input only to reach its ATN and rule names; no parse runs.
TEST(DecisionsTest, StatedDecisionsBelongToTheirRules) {
  auto input = NewCharStream("");
  ASSERT_TRUE(input);
  auto lexer = NewRivuDarivLexer(input->get());
  antlr4::CommonTokenStream tokens(lexer.get());
  auto parser = NewRivuDarivParser(&tokens);
  const antlr4::atn::ATN& atn = parser->getATN();
  const std::vector<std::string>& rules = parser->getRuleNames();

  for (const DecisionRow& row : kDecisions) {
    SCOPED_TRACE("decision " + std::to_string(row.decision));
    // The ASSERT ends the test at the first index past the decision list, before getDecisionState
    // is called with it.
    ASSERT_LT(row.decision, atn.getNumberOfDecisions());
    antlr4::atn::DecisionState* state = atn.getDecisionState(row.decision);
    ASSERT_NE(state, nullptr);
    // Rule names are compared rather than indexes, so a failure prints the two names that differ.
    EXPECT_EQ(rules[state->ruleIndex], rules[row.rule]);
    // Only a star-loop entry state passes as a loop, so any other decision state fails a kLoop
    // row.
    const bool loop = dynamic_cast<antlr4::atn::StarLoopEntryState*>(state) != nullptr;
    switch (row.shape) {
      case Shape::kLoop: EXPECT_TRUE(loop); break;
      case Shape::kChoice:
        // An optional part such as USER? is also a basic block start, with its empty path as one
        // of the alternatives. That is why decisions 6 and 19 list 2.
        EXPECT_NE(dynamic_cast<antlr4::atn::BasicBlockStartState*>(state), nullptr);
        if (row.alternatives != 0) {
          // Each transition out of a block start state leads into one alternative, so the
          // transition count is the number of alternatives.
          EXPECT_EQ(state->transitions.size(), row.alternatives);
        }
        break;
    }
  }
  // The ARRAY suffix is the grammar's one precedence decision.
  size_t precedence = 0;
  // Scans every decision, not only the table rows, so a second precedence decision anywhere fails
  // the count below.
  for (size_t d = 0; d < atn.getNumberOfDecisions(); ++d) {
    auto* entry = dynamic_cast<antlr4::atn::StarLoopEntryState*>(atn.getDecisionState(d));
    // ANTLR marks as a precedence decision the star loop it builds for a left-recursive rule; here
    // that must be decision 223, the ARRAY suffix of dataType.
    if (entry != nullptr && entry->isPrecedenceDecision) {
      ++precedence;
      EXPECT_EQ(d, 223u);
    }
  }
  // Zero fails as well as two, so losing the left recursion is caught as surely as gaining
  // another.
  EXPECT_EQ(precedence, 1u);
}

}  // namespace
}  // namespace cvql::parser
