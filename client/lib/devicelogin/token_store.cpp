/*
 * Maps each server address to a config-store key and reads or writes the record under it, which
 * holds a client_config object and a token_data object. Reading never fails: each part is kept
 * only when every one of its fields decodes, and is absent otherwise. Writing rebuilds the whole
 * record from the optionals given, then saves the file.
 */
#include "client/lib/devicelogin/token_store.h"

#include <charconv>

#include "platform/json/json.h"

namespace cvql::devicelogin {
namespace {

// Line formats of the store keep numbers as texts.
bool ReadUnsigned(const config::Tree& record, std::string_view name, uint64_t& out) {
  const config::Tree* v = json::Member(record, name);
  // A missing or null field leaves `out` unchanged and still counts as decoded.
  if (v == nullptr || v->is_null()) return true;
  if (v->is_number_unsigned()) {
    out = v->get<uint64_t>();
    return true;
  }
  if (v->is_number_integer()) {
    // Negative integers are rejected rather than wrapped to large unsigned values.
    if (v->get<int64_t>() < 0) return false;
    out = static_cast<uint64_t>(v->get<int64_t>());
    return true;
  }
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    // The whole text must be digits: from_chars takes no sign for an unsigned target, reports
    // overflow through ec, and the end check rejects trailing text such as "12s".
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  }
  return false;
}

bool ReadString(const config::Tree& record, std::string_view name, std::string& out) {
  return json::ReadText(record, name, out).has_value();
}

}  // namespace

std::string TokenConfigKey(std::string_view server) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every three bytes, rounded up; the unpadded tail never needs more. For
  // example, 4 bytes reserve 8 and use 6.
  out.reserve((server.size() + 2) / 3 * 4);
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(server[k])); };
  size_t i = 0;
  for (; i + 2 < server.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  // One leftover byte adds two characters and two leftover bytes add three, with no padding; for
  // "abcd" the loop covers "abc" and the final "d" adds two.
  if (size_t rest = server.size() - i; rest > 0) {
    uint32_t n = byte(i) << 16;
    if (rest == 2) n |= byte(i + 1) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  // Lower-cased to match the store's folding of keys, so the key written here is the key read
  // back.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

StoredLogin ReadTokenConfig(const config::Store& store, std::string_view server) {
  StoredLogin out;
  std::optional<config::Tree> entry = store.Get(TokenConfigKey(server), config::Store::EnvLookup::kAlso);
  if (!entry || !entry->is_object()) return out;
  if (const config::Tree* cc = json::Member(*entry, "client_config"); cc && cc->is_object()) {
    Auth0Config c;
    // The && chain stops at the first field of the wrong kind, so a partly decoded config is
    // dropped whole instead of kept with gaps.
    if (ReadString(*cc, "domain", c.Domain) && ReadString(*cc, "clientid", c.ClientID) &&
        ReadString(*cc, "audience", c.Audience)) {
      out.config = std::move(c);
    }
  }
  if (const config::Tree* td = json::Member(*entry, "token_data"); td && td->is_object()) {
    driver::TokenInfo t;
    if (ReadString(*td, "accesstoken", t.AccessToken) && ReadString(*td, "refreshtoken", t.RefreshToken) &&
        ReadString(*td, "tokentype", t.TokenType) && ReadUnsigned(*td, "expiresat", t.ExpiresAt)) {
      out.token = std::move(t);
    }
  }
  return out;
}

Status WriteTokenConfig(config::Store& store, std::string_view server,
                        const std::optional<driver::TokenInfo>& token,
                        const std::optional<Auth0Config>& cfg) {
  config::Tree entry = config::Tree::object();
  if (cfg) {
    entry["client_config"] = {
        {"domain", cfg->Domain}, {"clientid", cfg->ClientID}, {"audience", cfg->Audience}};
  }
  if (token) {
    entry["token_data"] = {{"accesstoken", token->AccessToken},
                           {"refreshtoken", token->RefreshToken},
                           {"tokentype", token->TokenType},
                           {"expiresat", token->ExpiresAt}};
  }
  // Set replaces any earlier record under this key, so passing nullopt for either part removes
  // that part from the file.
  store.Set(TokenConfigKey(server), std::move(entry));
  return store.WriteConfig();
}

}  // namespace cvql::devicelogin
