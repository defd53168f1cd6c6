// The stored login of a server, read from a configuration file of any
// format: the first byte picks the format and the server, the rest is the
// file. A login that was read, written back into the file beside the
// user's other keys, reads back the same.
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "client/lib/devicelogin/token_store.h"
#include "fuzz/fuzz.h"
#include "platform/strings/utf8.h"

namespace {

namespace dl = cvql::devicelogin;

constexpr std::array<std::string_view, 7> kExtensions{"yaml",       "json", "toml", "hcl",
                                                      "properties", "env",  "ini"};
constexpr std::array<std::string_view, 2> kServers{"https://corvane.example", "http://localhost:8082/v2"};

dl::StoredLogin Read(const std::string& path, std::string_view server) {
  cvql::config::Store store;
  store.SetWarningHandler([](std::string_view) {});
  store.SetConfigFile(path);
  (void)store.ReadInConfig();
  return dl::ReadTokenConfig(store, server);
}

// Writers put U+FFFD for bytes that are not UTF-8: such a login cannot come
// back the same.
bool AllUtf8(const dl::StoredLogin& login) {
  bool ok = true;
  auto check = [&ok](const std::string& s) { ok = ok && cvql::strings::IsValidUtf8(s); };
  if (login.token) {
    check(login.token->AccessToken);
    check(login.token->RefreshToken);
    check(login.token->TokenType);
  }
  if (login.config) {
    check(login.config->Domain);
    check(login.config->ClientID);
    check(login.config->Audience);
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const cvql::fuzz::Folder folder("login");
  if (size == 0) return 0;
  const std::string path = folder.path + "/config." + std::string(kExtensions[data[0] % kExtensions.size()]);
  const std::string_view server = kServers[(data[0] / kExtensions.size()) % kServers.size()];
  std::error_code ignored;
  std::filesystem::remove(path + ".bak", ignored);
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    FUZZ_CHECK(file.good());
  }

  cvql::config::Store store;
  store.SetWarningHandler([](std::string_view) {});
  store.SetConfigFile(path);
  const bool parsed = store.ReadInConfig().has_value();
  const dl::StoredLogin login = dl::ReadTokenConfig(store, server);
  if (!parsed || (!login.token && !login.config) || !AllUtf8(login)) return 0;

  if (!dl::WriteTokenConfig(store, server, login.token, login.config).has_value()) return 0;
  const dl::StoredLogin again = Read(path, server);
  FUZZ_CHECK(again.token == login.token);
  FUZZ_CHECK(again.config == login.config);
  return 0;
}
