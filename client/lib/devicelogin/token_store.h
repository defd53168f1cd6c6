// The stored login of each server in the configuration file: the identity
// service's settings and the last token, under a key made from the server
// address as typed.
#ifndef CVQL_CLIENT_LIB_DEVICELOGIN_TOKEN_STORE_H_
#define CVQL_CLIENT_LIB_DEVICELOGIN_TOKEN_STORE_H_

#include <optional>
#include <string>
#include <string_view>

#include "driver/auth.h"
#include "platform/config/store.h"
#include "platform/error/error.h"

namespace cvql::devicelogin {

// The identity-service settings that a server hands out at "/cli_config".
struct Auth0Config {
  std::string Domain;
  std::string ClientID;
  std::string Audience;
  friend bool operator==(const Auth0Config&, const Auth0Config&) = default;
};

// The address in unpadded standard base64, lower-cased (the store folds
// keys to lower case): "abc" gives "ywjj".
std::string TokenConfigKey(std::string_view server);

struct StoredLogin {
  std::optional<driver::TokenInfo> token;
  std::optional<Auth0Config> config;
};

// Never fails: a missing entry or record, or one that does not decode,
// is absent.
StoredLogin ReadTokenConfig(const config::Store& store, std::string_view server);

// Replaces the entry of `server` whole and writes the file (0600).
Status WriteTokenConfig(config::Store& store, std::string_view server,
                        const std::optional<driver::TokenInfo>& token, const std::optional<Auth0Config>& cfg);

}  // namespace cvql::devicelogin

#endif  // CVQL_CLIENT_LIB_DEVICELOGIN_TOKEN_STORE_H_
