// fakeservice [--port N] [--tls] [--demo] [--identity] [--with-parent]:
// serves the stand-in service on 127.0.0.1 until SIGINT or SIGTERM. With
// CV_DEV_SIGNING_KEY set it accepts only tokens of cvql's local development
// login signed with that key. --demo adds the demo catalogue and agent
// replies; --identity makes it its own identity service, whose device codes
// are confirmed at once (a device-code login to try by hand, with --tls);
// --with-parent stops it when the process that started it ends.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "api-server/server/adapters/authn/fake/fake.h"
#include "testing/fakeservice/corvane/agent_api.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/demo.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/corvane/identity.h"
#include "testing/fakeservice/fakeservice.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: fakeservice [--port N] [--tls] [--demo] [--identity] [--with-parent]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cvql::fakeservice::Options options;
  options.port = 8082;
  bool demo = false;
  bool identity = false;
  bool with_parent = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || port < 0 || port > 65535) return Usage();
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--identity") {
      identity = true;
    } else if (arg == "--with-parent") {
      with_parent = true;
    } else {
      return Usage();
    }
  }

  // Block the stop signals before any thread starts so that only sigwait
  // below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (with_parent) {
    // Even a parent killed outright leaves no stand-in behind.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0;
  }

  cvql::fakeservice::Server server(options);
  // Services install their routes here.
  auto corvane_state = std::make_shared<cvql::fakeservice::corvane::State>();
  cvql::fakeservice::corvane::InstallCorvaneRoutes(server, corvane_state);
  auto agent_state = std::make_shared<cvql::fakeservice::corvane::AgentState>();
  cvql::fakeservice::corvane::InstallAgentRoutes(server, agent_state);
  // As a development server: cvql's start-up statements and, with a signing
  // key, only tokens of its local development login.
  cvql::fakeservice::corvane::InstallStartupStatements(*corvane_state,
                                                       cvql::fakeservice::corvane::DemoOrganizations());
  if (demo) {
    cvql::fakeservice::corvane::InstallDemo(server, *corvane_state, *agent_state,
                                            cvql::fakeservice::corvane::DemoOrganizations());
  }
  auto identity_state = std::make_shared<cvql::fakeservice::corvane::IdentityState>();
  if (identity) cvql::fakeservice::corvane::InstallIdentityRoutes(server, identity_state);
  if (const char* key = std::getenv("CV_DEV_SIGNING_KEY"); key != nullptr && *key != '\0') {
    if (auto ok = cvql::authn::fake::CheckSigningKey(key); !ok) {
      std::fprintf(stderr, "fakeservice: %s\n", ok.error().message().c_str());
      return 1;
    }
    cvql::fakeservice::corvane::InstallDevelopmentLogin(*corvane_state, key);
  }

  if (auto started = server.Start(); !started) {
    std::fprintf(stderr, "fakeservice: %s\n", started.error().message().c_str());
    return 1;
  }
  identity_state->SetDomain("127.0.0.1:" + std::to_string(server.port()));
  std::printf("%s\n", server.BaseUrl().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.Stop();
  return 0;
}
