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
// printed or in an error (the login runs again with each token's letters
// changed: where that changes what it shows, the changed token must not be
// in it); a refresh the driver asks for that fails is fatal; a token handed
// out is the one stored, also after reading the file again, and a login
// marked expired keeps its tokens.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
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

// Each token an answer holds where its text stands once in the body as it
// reads (printable ASCII, nothing escaped), so that changing those bytes
// changes that token alone.
struct Token {
  size_t answer;
  size_t at;
  std::string text;
};

std::vector<Token> Tokens(const std::deque<Answer>& answers) {
  std::vector<Token> out;
  for (size_t i = 0; i < answers.size(); ++i) {
    const std::string& body = answers[i].body;
    auto doc = cvql::json::Parse(body);
    if (!doc || !doc->is_object()) continue;
    for (const auto& [key, value] : doc->items()) {
      std::string lower = key;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!value.is_string() || (lower != "access_token" && lower != "refresh_token" && lower != "id_token" &&
                                 lower != "device_code")) {
        continue;
      }
      const std::string& text = value.get_ref<const std::string&>();
      // Short ones turn up in any text by chance.
      if (text.size() < 8) continue;
      if (std::any_of(text.begin(), text.end(),
                      [](char c) { return c < 0x20 || c > 0x7e || c == '"' || c == '\\'; })) {
        continue;
      }
      const size_t at = body.find(text);
      if (at == std::string::npos || body.find(text, at + 1) != std::string::npos) continue;
      out.push_back({i, at, text});
    }
  }
  return out;
}

// Every character changed, kept printable and needing no escape.
std::string Changed(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      const char base = std::islower(static_cast<unsigned char>(c)) ? 'a' : 'A';
      c = static_cast<char>(base + (c - base + 13) % 26);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      c = static_cast<char>('0' + (c - '0' + 5) % 10);
    } else {
      c = c == '_' ? '-' : '_';
    }
  }
  return out;
}

// The stored login as a later run finds it in the file.
dl::StoredLogin FromFile(const std::string& path) {
  cvql::config::Store again;
  again.SetWarningHandler([](std::string_view) {});
  again.SetConfigFile(path);
  (void)again.ReadInConfig();
  return dl::ReadTokenConfig(again, kServer);
}

// One login over `answers`; the stored-login checks when `check_store`.
struct Outcome {
  std::string shown;
  std::string error;
};

Outcome Run(int route, std::deque<Answer> answers, const std::string& path, bool check_store) {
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
  Outcome outcome{out.str(), token ? "" : token.error().message()};
  FUZZ_CHECK(!cvql::strings::NeedsEscape(outcome.shown, true));
  if (!token || !check_store) return outcome;
  FUZZ_CHECK(dl::ReadTokenConfig(store, kServer).token == *token);
  FUZZ_CHECK(FromFile(path).token == *token);
  FUZZ_CHECK(login.Expire(ctx, *token));
  auto expired = FromFile(path).token;
  FUZZ_CHECK(expired.has_value());
  FUZZ_CHECK(expired->ExpiresAt == 0 && expired->AccessToken == token->AccessToken &&
             expired->RefreshToken == token->RefreshToken && expired->TokenType == token->TokenType);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const cvql::fuzz::Folder folder("identity");
  static const std::string path = folder.path + "/login.yaml";
  if (size == 0) return 0;
  const int route = data[0] % 3;
  const std::deque<Answer> answers = Answers(cvql::fuzz::Text(data + 1, size - 1));
  const Outcome first = Run(route, answers, path, true);

  const std::vector<Token> tokens = Tokens(answers);
  if (tokens.empty()) return 0;
  std::deque<Answer> changed = answers;
  for (const Token& t : tokens) changed[t.answer].body.replace(t.at, t.text.size(), Changed(t.text));
  const Outcome second = Run(route, changed, path, false);
  if (second.shown == first.shown && second.error == first.error) return 0;
  for (const Token& t : tokens) {
    FUZZ_CHECK(second.shown.find(Changed(t.text)) == std::string::npos);
    FUZZ_CHECK(second.error.find(Changed(t.text)) == std::string::npos);
  }
  return 0;
}
