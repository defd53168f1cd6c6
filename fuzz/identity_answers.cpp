// The identity service's answers to the device-code login, as the login
// reads them: the server's "/cli_config", the device code, and a token or an
// error from the token endpoint (a refresh). The answers come from a stand-in
// transport in the order asked for; a login that would poll for the user's
// confirmation ends at once (a second lasts nothing here).
//
// Input: one byte picks the path, then answers separated by NUL bytes, each
// a byte that picks the status ("0" 200, "1" 400, "3" 403, ...) and the
// body; the path byte is "0", "1" or "2":
//   path 0: nothing stored: "/cli_config", then the device code
//   path 1: a stored login that has expired: a refresh, then the device code
//   path 2: a stored login still valid, then a refresh the driver asks for
// Checked: what the login prints holds no control character but line feeds;
// no access, refresh or device token an answer holds shows in what is
// printed or in an error; a refresh the driver asks for that fails is fatal;
// a token handed out is the one stored, also after reading the file again,
// and a login marked expired keeps its tokens.
#include <stdlib.h>

#include <array>
#include <deque>
#include <filesystem>
#include <sstream>
#include <vector>

#include "client/lib/devicelogin/device_login.h"
#include "client/lib/devicelogin/token_store.h"
#include "fuzz/fuzz.h"
#include "platform/error/fatal_error.h"
#include "platform/json/json.h"
#include "platform/strings/escape.h"

namespace {

constexpr std::array kStatuses{200, 400, 401, 403, 404, 429, 500, 302};
constexpr std::string_view kServer = "https://corvane.example";
constexpr uint64_t kNow = 1'700'000'000;

namespace dl = cvql::devicelogin;

struct Answer {
  int status;
  std::string body;
};

std::deque<Answer> Answers(std::string_view in) {
  std::deque<Answer> out;
  while (!in.empty() || out.empty()) {
    size_t end = in.find('\0');
    std::string_view chunk = in.substr(0, end);
    in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
    if (chunk.empty()) {
      out.push_back({200, ""});
    } else {
      out.push_back(
          {kStatuses[static_cast<uint8_t>(chunk[0]) % kStatuses.size()], std::string(chunk.substr(1))});
    }
    if (end == std::string_view::npos) break;
  }
  return out;
}

// Every text in the answers, and the token values among them.
struct Texts {
  std::vector<std::string> all;
  std::vector<size_t> secrets;  // indices into `all`
};

void Collect(const nlohmann::json& v, bool top, Texts& texts) {
  // Walked with a stack: the documents are depth-limited, but not shallow.
  std::vector<std::pair<const nlohmann::json*, bool>> todo{{&v, top}};
  while (!todo.empty()) {
    auto [node, at_top] = todo.back();
    todo.pop_back();
    if (node->is_string()) {
      texts.all.push_back(node->get<std::string>());
    } else if (node->is_object()) {
      for (const auto& [key, value] : node->items()) {
        texts.all.push_back(key);
        std::string lower = key;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (at_top && value.is_string() &&
            (lower == "access_token" || lower == "refresh_token" || lower == "id_token" ||
             lower == "device_code")) {
          texts.secrets.push_back(texts.all.size());
          texts.all.push_back(value.get<std::string>());
          continue;
        }
        todo.emplace_back(&value, false);
      }
    } else if (node->is_array()) {
      for (const auto& item : *node) todo.emplace_back(&item, false);
    }
  }
}

// A token worth looking for: long enough not to turn up by chance, and
// not also a piece of another text, which may be shown rightly.
bool Findable(const Texts& texts, size_t index) {
  const std::string& s = texts.all[index];
  if (s.size() < 16) return false;
  for (size_t i = 0; i < texts.all.size(); ++i) {
    if (i != index && texts.all[i].find(s) != std::string::npos) return false;
  }
  return std::string_view(kServer).find(s) == std::string_view::npos;
}

void CheckNoSecret(const Texts& texts, std::string_view shown) {
  for (size_t i : texts.secrets) {
    if (Findable(texts, i)) FUZZ_CHECK(shown.find(texts.all[i]) == std::string_view::npos);
  }
}

// A folder of this process's own, removed when it ends.
struct Folder {
  std::string path;
  Folder() {
    std::string base = std::filesystem::is_directory("/dev/shm")
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    path = base + "/cvql-fuzz-identity-XXXXXX";
    FUZZ_CHECK(mkdtemp(path.data()) != nullptr);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The stored login as a later run finds it in the file.
dl::StoredLogin FromFile(const std::string& path) {
  cvql::config::Store again;
  again.SetWarningHandler([](std::string_view) {});
  again.SetConfigFile(path);
  (void)again.ReadInConfig();
  return dl::ReadTokenConfig(again, kServer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folder folder;
  static const std::string path = folder.path + "/login.yaml";
  if (size == 0) return 0;
  const int route = data[0] % 3;
  std::deque<Answer> answers = Answers(cvql::fuzz::Text(data + 1, size - 1));

  Texts texts;
  for (const auto& a : answers) {
    if (auto doc = cvql::json::Parse(a.body)) Collect(*doc, true, texts);
  }

  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(path + ".bak", ignored);
  cvql::config::Store store;
  store.SetWarningHandler([](std::string_view) {});
  store.SetConfigFile(path);

  const dl::Auth0Config stored_config{"login.example", "cli-client", "https://corvane.example/api"};
  const cvql::driver::TokenInfo stored_token{"stored-access", "stored-refresh", "Bearer",
                                             route == 2 ? kNow + 3600 : kNow - 1};
  if (route != 0) FUZZ_CHECK(dl::WriteTokenConfig(store, kServer, stored_token, stored_config).has_value());

  auto transport = std::make_shared<cvql::http::TransportFunc>(
      [&answers](cvql::http::Request&) -> cvql::Result<cvql::http::Response> {
        if (answers.empty()) return cvql::Unexpected(cvql::Error("no more answers"));
        cvql::http::Response r;
        r.status_code = answers.front().status;
        r.header.Set("Content-Type", "application/json");
        r.body = cvql::http::Body::FromString(std::move(answers.front().body));
        answers.pop_front();
        return r;
      });
  std::ostringstream out;
  dl::LoginEnvironment env;
  env.store = &store;
  env.out = &out;
  env.console = false;
  env.second = std::chrono::milliseconds(0);
  env.now = [] { return kNow; };
  env.open_browser = [](const std::string&) -> cvql::Status { return {}; };
  dl::auth0Client login(std::make_shared<cvql::http::Client>(transport), std::string(kServer), env);

  const cvql::Context ctx = cvql::Context::Background();
  auto token = login.Login(ctx);
  if (route == 2) {
    FUZZ_CHECK(token.has_value() && *token == stored_token);
    token = login.RefreshToken(ctx, stored_token.RefreshToken);
    if (!token) FUZZ_CHECK(cvql::HoldsFatalError(token.error()));
  }

  const std::string shown = out.str();
  FUZZ_CHECK(!cvql::strings::NeedsEscape(shown, true));
  CheckNoSecret(texts, shown);
  if (!token) {
    CheckNoSecret(texts, token.error().message());
    return 0;
  }
  FUZZ_CHECK(dl::ReadTokenConfig(store, kServer).token == *token);
  FUZZ_CHECK(FromFile(path).token == *token);
  FUZZ_CHECK(login.Expire(ctx, *token));
  auto expired = FromFile(path).token;
  FUZZ_CHECK(expired.has_value());
  FUZZ_CHECK(expired->ExpiresAt == 0 && expired->AccessToken == token->AccessToken &&
             expired->RefreshToken == token->RefreshToken && expired->TokenType == token->TokenType);
  return 0;
}
