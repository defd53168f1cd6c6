/*
 * Builds a self-signed P-256 certificate and its private key with OpenSSL, and returns both as PEM
 * text. MakeSelfSignedCertificate sets the version, a random serial, a validity window, the public
 * key, the subject and issuer names, and the extensions that AddExtension adds. It then signs with
 * SHA-256 and writes the certificate and key into memory BIOs, and BioText copies each BIO into a
 * string. Every OpenSSL object is owned by a unique_ptr whose Deleter calls the matching free
 * function, so each early return releases what was built so far. Every failure goes through
 * SslError.
 */
#include "testing/fakeservice/certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace cvql::fakeservice::internal {
namespace {

// The free function is a template argument, so no function pointer is stored in each unique_ptr.
template <auto Fn>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Fn(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

Error SslError(std::string_view what) {
  // Only the oldest queued code is reported; ERR_clear_error then drops the rest, so a later
  // failure cannot pick up a stale one. An empty queue leaves "unknown error" in the message.
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Errorf("making the test certificate: {}: {}", what, buf);
}

Result<std::string> BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // A memory BIO that received nothing reports zero length, and that counts as a failure.
  if (len <= 0 || data == nullptr) return Unexpected(SslError("empty PEM output"));
  return std::string(data, static_cast<std::size_t>(len));
}

Status AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are both this certificate, so values like "hash" for the key identifier are
  // taken from its own public key. That key must therefore be set before any extension is added.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return Unexpected(SslError(value));
  return {};
}

}  // namespace

Result<Certificate> MakeSelfSignedCertificate() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Unexpected(SslError("key generation"));

  X509Ptr cert(X509_new());
  if (!cert) return Unexpected(SslError("X509_new"));
  X509_set_version(cert.get(), X509_VERSION_3);

  BnPtr serial(BN_new());
  // 127 random bits give a non-negative serial of at most 16 bytes.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Unexpected(SslError("serial number"));
  }
  // Valid from one hour (3600 s) in the past until 7*24*3600 = 604800 s ahead.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) == nullptr) {
    return Unexpected(SslError("validity"));
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return Unexpected(SslError("public key"));

  X509_NAME* name = X509_get_subject_name(cert.get());
  auto add_name = [&](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1;
  };
  // The issuer is given the same name as the subject, which makes the certificate self-issued.
  if (!add_name("O", "cvql stand-in service") || !add_name("CN", "localhost") ||
      X509_set_issuer_name(cert.get(), name) != 1) {
    return Unexpected(SslError("subject name"));
  }

  // Self-signed and trusted as its own anchor: CA flag and certificate
  // signing are needed for verifiers that check the anchor's extensions.
  CVQL_RETURN_IF_ERROR(AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE"));
  CVQL_RETURN_IF_ERROR(AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign"));
  CVQL_RETURN_IF_ERROR(AddExtension(cert.get(), NID_ext_key_usage, "serverAuth"));
  CVQL_RETURN_IF_ERROR(AddExtension(cert.get(), NID_subject_key_identifier, "hash"));
  CVQL_RETURN_IF_ERROR(AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"));

  // Signing comes after every extension is added, because the extensions are part of the signed
  // data.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return Unexpected(SslError("signing"));

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Unexpected(SslError("PEM encoding"));
  }
  Certificate out;
  CVQL_ASSIGN_OR_RETURN(out.certificate_pem, BioText(cert_bio.get()));
  CVQL_ASSIGN_OR_RETURN(out.private_key_pem, BioText(key_bio.get()));
  return out;
}

}  // namespace cvql::fakeservice::internal
