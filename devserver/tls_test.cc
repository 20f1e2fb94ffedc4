// HTTPS with --tls-cert and --tls-key, using a throw-away self-signed
// certificate made by the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "support/temp_dir.h"
#include "test_server.h"

namespace vault::devserver::testing {
namespace {

bool MakeSelfSigned(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return false;
  X509* x = X509_new();
  // Version value 2 means an X.509 v3 certificate, since the field counts from zero.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from one minute in the past to one hour ahead, so a clock slightly behind still accepts
  // it.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  bool ok = X509_sign(x, key, EVP_sha256()) > 0;
  FILE* c = fopen(cert_path.c_str(), "w");
  FILE* k = fopen(key_path.c_str(), "w");
  // Short-circuiting skips the writes when signing or either fopen failed; the open files are
  // still closed below.
  ok = ok && c && k && PEM_write_X509(c, x) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (c) fclose(c);
  if (k) fclose(k);
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

// Checks that the TLS flags turn the startup URL into https and that the server answers over it.
TEST(Tls, ServesHttpsWithTheGivenCertificate) {
  vault::testing::TempDir dir;
  std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
  ASSERT_TRUE(MakeSelfSigned(cert, key));
  DevServer srv({"--tls-cert", cert, "--tls-key", key});
  ASSERT_EQ(srv.url().rfind("https://127.0.0.1:", 0), 0u) << srv.line();
  httplib::Client c(srv.url());
  // The certificate is self-signed, so verification is off; the test checks only that HTTPS works.
  c.enable_server_certificate_verification(false);
  auto h = ToAnswer(c.Get("/api/health"));
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.json["mode"], "open");

  // The administration commands reach it too.
  auto r = vault::testing::RunProcess({BinPath("vault-devserver"), "owner", "add", "acme", "--server", srv.url(),
                                       "--admin-token", srv.admin_token(), "--insecure"});
  EXPECT_EQ(r.code, 0) << r.err;
}

// Files that hold no PEM data must make the server exit with code 1 and name the problem on
// stderr.
TEST(Tls, RefusesAnUnreadableCertificate) {
  vault::testing::TempDir dir;
  vault::testing::WriteFileOrDie(dir.file("cert.pem"), "not a certificate");
  vault::testing::WriteFileOrDie(dir.file("key.pem"), "not a key");
  auto r = vault::testing::RunProcess({BinPath("vault-devserver"), "--listen", "127.0.0.1:0", "--data", ":memory:",
                                       "--tls-cert", dir.file("cert.pem"), "--tls-key", dir.file("key.pem")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot load the TLS certificate"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vault::devserver::testing
