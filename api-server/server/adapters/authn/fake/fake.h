// Token issuer of the local development login: HS256-signed JSON Web
// Tokens for made-up users, and their verification for the development
// server. The signing key is the setting CV_DEV_SIGNING_KEY (32 characters),
// shared by the client and the server; none is built in.
#ifndef CVQL_API_SERVER_SERVER_ADAPTERS_AUTHN_FAKE_FAKE_H_
#define CVQL_API_SERVER_SERVER_ADAPTERS_AUTHN_FAKE_FAKE_H_

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace cvql::authn::fake {

inline constexpr std::string_view kSigningKeyVariable = "CV_DEV_SIGNING_KEY";
inline constexpr size_t kSigningKeyLength = 32;

// The key from the environment; an error naming the variable when it is
// missing or not 32 printable ASCII characters.
Result<std::string> SigningKey();
// The same checks for a given key.
Status CheckSigningKey(std::string_view key);

struct CreatedToken {
  std::string email;
  std::string user_id;
  std::string token;
};
// A token for a new user: a fresh version-7 UUID as user id.
Result<CreatedToken> CreateToken();

struct UserToken {
  std::string subject;
  std::string token;
};
// A token with the claims sub, GivenName, Surname, Email, iss and aud,
// signed with the key from the environment.
Result<UserToken> CreateUserToken(std::string_view subject, std::string_view given_name,
                                  std::string_view surname, std::string_view email);
// The same with an explicit key.
Result<UserToken> CreateUserTokenWithKey(std::string_view key, std::string_view subject,
                                         std::string_view given_name, std::string_view surname,
                                         std::string_view email);

struct Claims {
  std::string subject;
  std::string given_name;
  std::string surname;
  std::string email;
};
// Checks the form, the algorithm (HS256 only), the signature, the issuer
// and the audience.
Result<Claims> VerifyUserToken(std::string_view token, std::string_view key);

// A time-ordered (version 7) UUID in its 36-character lower-case form.
Result<std::string> NewUUIDv7();

// base64url without padding.
std::string Base64UrlEncode(std::string_view data);
Result<std::string> Base64UrlDecode(std::string_view text);

}  // namespace cvql::authn::fake

#endif  // CVQL_API_SERVER_SERVER_ADAPTERS_AUTHN_FAKE_FAKE_H_
