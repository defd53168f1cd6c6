// The stand-in as a small, believable service for trying cvql out
// (`fakeservice --demo`, which scripts/run starts): a demo catalogue in
// memory that answers the LIST, USE, SELECT and DESCRIBE statements of the
// README's tour with the shapes the service gives them, the catalogue
// lookups of Tab completion, a streamed result, two downloads and agent
// replies.
//
//   corvane::InstallStartupStatements(state, corvane::DemoOrganizations());
//   corvane::InstallDemo(server, state, agent, corvane::DemoOrganizations());
//
// Statements it does not know are answered as before (echoed back).
#ifndef CVQL_TESTING_FAKESERVICE_CORVANE_DEMO_H_
#define CVQL_TESTING_FAKESERVICE_CORVANE_DEMO_H_

#include <chrono>
#include <string>
#include <vector>

#include "testing/fakeservice/corvane/agent_api.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice::corvane {

struct DemoOptions {
  // Pause between two rows of the clicks stream.
  std::chrono::milliseconds stream_gap{200};
  // Pause between two events of an agent reply.
  std::chrono::milliseconds agent_gap{60};
};

// `server` must outlive the routes (stream addresses are taken from it).
void InstallDemo(Server& server, State& state, AgentState& agent, std::vector<Organization> orgs,
                 DemoOptions options = {});

// The files that the COPY statements of the tour download.
std::string DemoDescriptorSource();
std::string DemoFunctionSource();

}  // namespace cvql::fakeservice::corvane

#endif  // CVQL_TESTING_FAKESERVICE_CORVANE_DEMO_H_
