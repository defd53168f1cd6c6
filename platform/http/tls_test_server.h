// A TLS server on loopback for tests of the client's certificate and
// version checks: certificates made in memory with the names, validity and
// issuer a case needs, and a server whose protocol versions can be narrowed.
// After a handshake it answers any request with "ok" and closes, or hands
// the connection to a handler of the test's own.
#ifndef CVQL_PLATFORM_HTTP_TLS_TEST_SERVER_H_
#define CVQL_PLATFORM_HTTP_TLS_TEST_SERVER_H_

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/raw_test_server.h"

namespace cvql::http::testing {

struct TestCertificate {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;

  std::string Pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert.get());
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(len));
  }
};

struct CertificateSpec {
  std::string san = "IP:127.0.0.1,DNS:localhost";
  long not_before = -3600;  // seconds from now
  long not_after = 24 * 3600;
  bool ca = false;
  const TestCertificate* issuer = nullptr;  // self-signed without one
  std::string cn;  // "" for the default of its kind; authorities in one chain need their own
};

inline TestCertificate MakeCertificate(const CertificateSpec& spec) {
  TestCertificate out;
  out.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
  out.cert.reset(X509_new(), X509_free);
  X509* c = out.cert.get();
  X509_set_version(c, X509_VERSION_3);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c));
  X509_gmtime_adj(X509_getm_notBefore(c), spec.not_before);
  X509_gmtime_adj(X509_getm_notAfter(c), spec.not_after);
  X509_set_pubkey(c, out.key.get());
  X509_NAME* name = X509_get_subject_name(c);
  const std::string cn = !spec.cn.empty() ? spec.cn : spec.ca ? "cvql test authority" : "cvql test server";
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509* issuer = spec.issuer != nullptr ? spec.issuer->cert.get() : c;
  X509_set_issuer_name(c, X509_get_subject_name(issuer));
  auto add = [&](int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, c, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
  };
  add(NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add(NID_key_usage, spec.ca ? "critical,keyCertSign" : "critical,digitalSignature");
  if (!spec.ca) {
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, spec.san);
  }
  EVP_PKEY* signer = spec.issuer != nullptr ? spec.issuer->key.get() : out.key.get();
  X509_sign(c, signer, EVP_sha256());
  return out;
}

struct TlsServerOptions {
  int max_version = 0;  // e.g. TLS1_1_VERSION; 0: the library's highest
  std::string ciphers;  // e.g. "DEFAULT:@SECLEVEL=0"
  // Runs each connection after its handshake instead of the "ok" answer.
  std::function<void(SSL* ssl, int fd)> serve;
  // Sent after the certificate, as the issuers between it and a root.
  std::vector<const TestCertificate*> chain;
};

class TlsServer {
 public:
  explicit TlsServer(const TestCertificate& cert, const TlsServerOptions& opts = {})
      : ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free),
        serve_(opts.serve),
        raw_([this](int fd) { Serve(fd); }) {
    SSL_CTX_use_certificate(ctx_.get(), cert.cert.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), cert.key.get());
    for (const TestCertificate* issuer : opts.chain) SSL_CTX_add1_chain_cert(ctx_.get(), issuer->cert.get());
    if (!opts.ciphers.empty()) SSL_CTX_set_cipher_list(ctx_.get(), opts.ciphers.c_str());
    if (opts.max_version != 0) {
      SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx_.get(), opts.max_version);
    }
  }

  int port() const { return raw_.port(); }
  std::string Url(std::string_view scheme, std::string_view host = "127.0.0.1") const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port()) + "/";
  }

 private:
  void Serve(int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;
    if (serve_) {
      serve_(ssl.get(), fd);
      return;
    }
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && SSL_read(ssl.get(), &c, 1) == 1) head += c;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl.get());
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  std::function<void(SSL*, int)> serve_;
  RawServer raw_;  // last: its threads end before the context goes
};

}  // namespace cvql::http::testing

#endif  // CVQL_PLATFORM_HTTP_TLS_TEST_SERVER_H_
