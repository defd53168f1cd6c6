// A self-signed certificate for the loopback names, made in memory.
#ifndef CVQL_TESTING_FAKESERVICE_CERTIFICATE_H_
#define CVQL_TESTING_FAKESERVICE_CERTIFICATE_H_

#include <string>

#include "platform/error/error.h"

namespace cvql::fakeservice::internal {

struct Certificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

// P-256 key; subject alternative names 127.0.0.1, ::1 and localhost; valid
// from an hour ago for a week. The key never leaves memory.
Result<Certificate> MakeSelfSignedCertificate();

}  // namespace cvql::fakeservice::internal

#endif  // CVQL_TESTING_FAKESERVICE_CERTIFICATE_H_
