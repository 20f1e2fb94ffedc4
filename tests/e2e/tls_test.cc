// HTTPS: the client trusts a private certificate authority named by
// SSL_CERT_FILE, and refuses the same server without it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "e2e/e2e_util.h"

namespace vault::testing {
namespace {

// Writes a self-signed certificate for 127.0.0.1 and its key.
bool MakeCertificate(const std::string& certPath, const std::string& keyPath) {
  // A P-256 key signs its own certificate. The certificate serves both as the server certificate
  // and, through CA:TRUE, as the authority the client loads.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // X.509 versions are counted from zero, so 2 means version 3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  // Validity runs from one minute in the past to one hour ahead, in seconds relative to now.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("vault test CA"), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  bool ok = true;
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ok = ok && ext && X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  ok = ok && X509_sign(x, key, EVP_sha256()) > 0;
  FILE* c = std::fopen(certPath.c_str(), "w");
  FILE* k = std::fopen(keyPath.c_str(), "w");
  // ok short-circuits, so nothing is written once an earlier step failed, though fopen may already
  // have created empty files.
  ok = ok && c && k && PEM_write_X509(c, x) &&
       PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

TEST(Tls, PrivateAuthorityFromSSLCertFile) {
  TempDir dir;
  ASSERT_TRUE(MakeCertificate(dir.file("cert.pem"), dir.file("key.pem")));
  Devserver s({"--data", ":memory:", "--tls-cert", dir.file("cert.pem"), "--tls-key",
               dir.file("key.pem")});
  ASSERT_TRUE(s.ok()) << s.startup_line();
  ASSERT_EQ(s.url().rfind("https://", 0), 0u) << s.url();
  Device d;

  ProcOptions trusting = d.Options();
  // Device options clear SSL_CERT_FILE, so only this copy of the options trusts the certificate.
  trusting.env["SSL_CERT_FILE"] = dir.file("cert.pem");
  ProcResult r = RunVault({"whoami", "--server", s.url()}, trusting);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nmode      open\n"), std::string::npos) << r.out;

  // Without the authority the server is not trusted.
  r = d.Run({"whoami", "--server", s.url()});
  // Without the authority, whoami still exits 0 but reports the server unreachable, and list fails
  // with the api error.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nreachable no (api: GET /api/health: "), std::string::npos) << r.out;
  r = d.Run({"list", "--server", s.url(), "--owner", "acme"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("vault: api: GET /api/owners/acme/vaults: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vault::testing
