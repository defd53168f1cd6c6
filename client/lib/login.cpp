#include "client/lib/login.h"

#include <charconv>
#include <chrono>

#include "api-server/server/adapters/authn/fake/fake.h"

namespace cvql::client {
namespace {

constexpr uint64_t kLocalTokenLifetime = 99999;

uint64_t NowSeconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

Result<driver::TokenInfo> LocalToken() {
  CVQL_ASSIGN_OR_RETURN(authn::fake::CreatedToken t, authn::fake::CreateToken());
  return driver::TokenInfo{t.token, t.token, "bearer", NowSeconds() + kLocalTokenLifetime};
}

// A member of a stored record, its name matched in any case.
const config::Tree* Member(const config::Tree& record, std::string_view name) {
  if (!record.is_object()) return nullptr;
  for (auto it = record.begin(); it != record.end(); ++it) {
    std::string_view k = it.key();
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

bool Text(const config::Tree& record, std::string_view name, std::string* out) {
  const config::Tree* v = Member(record, name);
  if (v == nullptr || v->is_null()) {
    out->clear();
    return true;
  }
  if (!v->is_string()) return false;
  *out = v->get<std::string>();
  return true;
}

bool Unsigned(const config::Tree& record, std::string_view name, uint64_t* out) {
  const config::Tree* v = Member(record, name);
  if (v == nullptr || v->is_null()) {
    *out = 0;
    return true;
  }
  if (v->is_number_unsigned()) {
    *out = v->get<uint64_t>();
    return true;
  }
  if (v->is_number_integer()) {
    if (v->get<int64_t>() < 0) return false;
    *out = static_cast<uint64_t>(v->get<int64_t>());
    return true;
  }
  if (v->is_string()) {  // line formats keep numbers as texts
    const auto& s = v->get_ref<const std::string&>();
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size();
  }
  return false;
}

}  // namespace

Result<driver::TokenInfo> fakeLoginClient::Login(const Context&) { return LocalToken(); }

Result<driver::TokenInfo> fakeLoginClient::RefreshToken(const Context&, const std::string&) {
  return LocalToken();
}

Result<driver::TokenInfo> auth0Client::Login(const Context&) {
  return Unexpected(Errorf(
      "device-code login is not available in this build: log in with --api-token, or use the local "
      "development server {}",
      kLocalDevelopmentServer));
}

Result<driver::TokenInfo> auth0Client::RefreshToken(const Context& ctx, const std::string&) {
  return Login(ctx);
}

std::shared_ptr<driver::AuthClient> NewLoginClient(std::shared_ptr<http::Client> http_client,
                                                   const std::string& server) {
  if (server == kLocalDevelopmentServer) return std::make_shared<fakeLoginClient>();
  return std::make_shared<auth0Client>(std::move(http_client), server);
}

std::string TokenConfigKey(std::string_view server) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789+/";  // already folded
  std::string out;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(server[k])); };
  size_t i = 0;
  for (; i + 2 < server.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (size_t rest = server.size() - i; rest > 0) {
    uint32_t n = byte(i) << 16;
    if (rest == 2) n |= byte(i + 1) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

StoredLogin ReadTokenConfig(const config::Store& store, std::string_view server) {
  StoredLogin out;
  auto entry = store.Get(TokenConfigKey(server));
  if (!entry || !entry->is_object()) return out;
  if (const config::Tree* cc = Member(*entry, "client_config"); cc && cc->is_object()) {
    Auth0Config c;
    if (Text(*cc, "domain", &c.Domain) && Text(*cc, "clientid", &c.ClientID) &&
        Text(*cc, "audience", &c.Audience)) {
      out.config = c;
    }
  }
  if (const config::Tree* td = Member(*entry, "token_data"); td && td->is_object()) {
    driver::TokenInfo t;
    if (Text(*td, "accesstoken", &t.AccessToken) && Text(*td, "refreshtoken", &t.RefreshToken) &&
        Text(*td, "tokentype", &t.TokenType) && Unsigned(*td, "expiresat", &t.ExpiresAt)) {
      out.token = t;
    }
  }
  return out;
}

Status WriteTokenConfig(config::Store& store, std::string_view server,
                        const std::optional<driver::TokenInfo>& token,
                        const std::optional<Auth0Config>& cfg) {
  config::Tree entry = config::Tree::object();
  if (cfg) {
    entry["client_config"] = {{"domain", cfg->Domain}, {"clientid", cfg->ClientID}, {"audience", cfg->Audience}};
  }
  if (token) {
    entry["token_data"] = {{"accesstoken", token->AccessToken},
                           {"refreshtoken", token->RefreshToken},
                           {"tokentype", token->TokenType},
                           {"expiresat", token->ExpiresAt}};
  }
  store.Set(TokenConfigKey(server), std::move(entry));
  return store.WriteConfig();
}

}  // namespace cvql::client
