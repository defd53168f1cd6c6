/*
 * Issues and checks HS256 JSON Web Tokens for the local development login. CreateToken makes a
 * version-7 UUID with NewUUIDv7, builds an email from it and passes both to CreateUserToken.
 * CreateUserToken reads the key through SigningKey and hands it to CreateUserTokenWithKey, which
 * signs the base64url-encoded header and claims with HmacSha256. VerifyUserToken takes the reverse
 * path with a caller-given key: split the token, check the algorithm, recompute and compare the
 * MAC, then decode and check the claims. Every signing key passes CheckSigningKey first;
 * VerifyUserToken does not check its key.
 */
#include "api-server/server/adapters/authn/fake/fake.h"

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "platform/strings/strings.h"

namespace cvql::authn::fake {
namespace {

constexpr std::string_view kIssuer = "fake-issuer";
constexpr std::string_view kAudience = "na";
constexpr std::string_view kMailDomain = "dev.corvane.local";

// Returns the raw MAC bytes, not text: HMAC sets len to the digest size, 32 for SHA-256, and only
// that many bytes are copied. A null return from HMAC becomes an error rather than an empty MAC.
Result<std::string> HmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len) == nullptr) {
    return Unexpected(Error("error signing token: HMAC-SHA256 failed"));
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

}  // namespace

std::string Base64UrlEncode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two leftover bytes yield two or three characters with no '=' padding, and the missing
  // low bits of n are zero; for example 5 bytes give 4 + 3 = 7 characters.
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t n = byte(i) << 16;
    if (rest == 2) n |= byte(i + 1) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

Result<std::string> Base64UrlDecode(std::string_view text) {
  // Unpadded base64url never has length 4k+1, because one character holds only 6 bits, less than a
  // byte, so such input is refused before decoding.
  if (text.size() % 4 == 1) return Unexpected(Error("illegal base64url data"));
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-'             ? 62
            : c == '_'             ? 63
                                   : -1;
    if (v < 0) return Unexpected(Error("illegal base64url data"));
    // Bits go in six at a time and a byte comes out whenever 8 are pending. Since bits stays below
    // 8 after each output, only the low 14 bits of acc are read, and bits shifted out of the
    // 32-bit value do not matter. Trailing 2 or 4 bits that do not fill a byte are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

Status CheckSigningKey(std::string_view key) {
  if (key.empty()) {
    return Unexpected(
        Errorf("local development login needs the signing key of the development server: set {} to its "
               "{} characters",
               kSigningKeyVariable, kSigningKeyLength));
  }
  if (key.size() != kSigningKeyLength) {
    return Unexpected(Errorf("{} must hold exactly {} characters, it has {}", kSigningKeyVariable,
                             kSigningKeyLength, key.size()));
  }
  for (char c : key) {
    // Accepts 0x21 to 0x7e only. Space, control characters and bytes above 0x7f are rejected,
    // whether char is signed (negative, below 0x21) or unsigned (above 0x7e).
    if (c < 0x21 || c > 0x7e) {
      return Unexpected(Errorf("{} must hold printable ASCII characters only", kSigningKeyVariable));
    }
  }
  return {};
}

Result<std::string> SigningKey() {
  // An unset variable and an empty one are treated alike, and both get the empty-key message that
  // names the variable.
  const char* v = std::getenv(std::string(kSigningKeyVariable).c_str());
  std::string key = v ? v : "";
  CVQL_RETURN_IF_ERROR(CheckSigningKey(key));
  return key;
}

Result<std::string> NewUUIDv7() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return Unexpected(Error("error generating uuid: no randomness"));
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  // Bytes 0 to 5 take the millisecond Unix time, big-endian, over the random bytes there, so ids
  // sort by creation time at millisecond grain.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (40 - 8 * i));
  // The high nibble of byte 6 becomes 7 (version) and the top two bits of byte 8 become 10
  // (variant), so the 13th hex digit is 7 and the 17th is 8, 9, a or b.
  b[6] = static_cast<unsigned char>(0x70 | (b[6] & 0x0f));
  b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3f));
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += strings::HexDigit(b[i] >> 4);
    out += strings::HexDigit(b[i]);
  }
  return out;
}

Result<UserToken> CreateUserTokenWithKey(std::string_view key, std::string_view subject,
                                         std::string_view given_name, std::string_view surname,
                                         std::string_view email) {
  // The key is checked before anything is signed, so a malformed key never yields a token.
  CVQL_RETURN_IF_ERROR(CheckSigningKey(key));
  // ordered_json keeps keys in insertion order, so the same inputs always give the same bytes and
  // the same signature.
  nlohmann::ordered_json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  nlohmann::ordered_json claims = {
      {"sub", subject}, {"GivenName", given_name}, {"Surname", surname},
      {"Email", email}, {"iss", kIssuer},          {"aud", kAudience},
  };
  auto dump = [](const nlohmann::ordered_json& j) {
    // Compact output with no spaces; invalid UTF-8 in the inputs is replaced instead of throwing.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string signing_input = Base64UrlEncode(dump(header)) + "." + Base64UrlEncode(dump(claims));
  CVQL_ASSIGN_OR_RETURN(std::string mac, HmacSha256(key, signing_input));
  return UserToken{std::string(subject), signing_input + "." + Base64UrlEncode(mac)};
}

Result<UserToken> CreateUserToken(std::string_view subject, std::string_view given_name,
                                  std::string_view surname, std::string_view email) {
  CVQL_ASSIGN_OR_RETURN(std::string key, SigningKey());
  return CreateUserTokenWithKey(key, subject, given_name, surname, email);
}

Result<CreatedToken> CreateToken() {
  CVQL_ASSIGN_OR_RETURN(std::string id, NewUUIDv7());
  // The id serves as the subject and is also part of the email, so each call yields a new user
  // with a matching address.
  std::string email = "email" + id + "@" + std::string(kMailDomain);
  CVQL_ASSIGN_OR_RETURN(UserToken t, CreateUserToken(id, "given", "sur", email));
  return CreatedToken{email, id, t.token};
}

Result<Claims> VerifyUserToken(std::string_view token, std::string_view key) {
  // Exactly two dots are required: a missing first dot carries npos into d2, and a third dot fails
  // as well.
  size_t d1 = token.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) {
    return Unexpected(Error("token is malformed"));
  }
  CVQL_ASSIGN_OR_RETURN(std::string header_text, Base64UrlDecode(token.substr(0, d1)));
  auto header = nlohmann::json::parse(header_text, nullptr, false);
  // Only the exact string HS256 is accepted, so a header naming another algorithm, such as none,
  // fails here before any MAC is computed.
  if (header.is_discarded() || !header.is_object() || !header.contains("alg") || header["alg"] != "HS256") {
    return Unexpected(Error("token is not signed with HS256"));
  }
  // The MAC is recomputed over the token text as received, up to the second dot, not over
  // re-encoded JSON. After an explicit length check, CRYPTO_memcmp compares in time that does not
  // depend on where the bytes differ.
  CVQL_ASSIGN_OR_RETURN(std::string mac, HmacSha256(key, token.substr(0, d2)));
  auto sig = Base64UrlDecode(token.substr(d2 + 1));
  if (!sig || sig->size() != mac.size() || CRYPTO_memcmp(sig->data(), mac.data(), mac.size()) != 0) {
    return Unexpected(Error("token signature is invalid"));
  }
  CVQL_ASSIGN_OR_RETURN(std::string claims_text, Base64UrlDecode(token.substr(d1 + 1, d2 - d1 - 1)));
  auto claims = nlohmann::json::parse(claims_text, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return Unexpected(Error("token claims are malformed"));
  // A missing or non-string claim reads as an empty string. A token without iss or aud therefore
  // fails the checks below, and missing name claims come back empty.
  auto text = [&](const char* name) -> std::string {
    auto it = claims.find(name);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("iss") != kIssuer) return Unexpected(Error("token issuer is invalid"));
  if (text("aud") != kAudience) return Unexpected(Error("token audience is invalid"));
  return Claims{text("sub"), text("GivenName"), text("Surname"), text("Email")};
}

}  // namespace cvql::authn::fake
