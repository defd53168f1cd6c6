// Tab completion on arbitrary lines, with no service behind the connection:
// catalogue lookups fail and completion offers keywords only.
#include <cstdlib>
#include <memory>

#include "client/lib/shell/completer.h"
#include "driver/driver.h"
#include "fuzz/fuzz.h"

namespace {

struct Shell {
  cvql::sql::DB db;
  cvql::sql::Conn conn;
  cvql::shell::CompletionFunction complete;
};

Shell* Open() {
  // No answer ever comes: port 1 on loopback refuses, and the connection is
  // closed before the first completion.
  auto connector = cvql::driver::ConnectorWithOptions(
      cvql::Context::Background(),
      {cvql::driver::WithServer("http://127.0.0.1:1/v2"), cvql::driver::WithStaticToken("t")});
  FUZZ_CHECK(connector.has_value());
  auto* shell = new Shell{cvql::sql::OpenDB(*connector), {}, {}};
  auto conn = shell->db.Conn(cvql::Context::Background());
  FUZZ_CHECK(conn.has_value());
  shell->conn = std::move(*conn);
  FUZZ_CHECK(shell->conn.Close().has_value());
  shell->complete = cvql::shell::NewCompleter(cvql::Context::Background(), shell->conn);
  return shell;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Shell* shell = Open();  // kept for the process's life, as the shell's is
  (void)shell->complete(cvql::Context::Background(), cvql::fuzz::Text(data, size));
  return 0;
}
