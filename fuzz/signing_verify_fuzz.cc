// Unmarshal + Verify on arbitrary bytes. Every input is answered with a
// record or a named error, never a crash. The seed corpus holds records
// signed by the key below; a mutated record may verify only if its
// payload still means the same JSON as the one that was signed.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signing/signing.h"

namespace {

using vault::base::Bytes;
using vault::base::Error;
namespace signing = vault::signing;

// The key that signed the seed corpus: seed bytes 0x01..0x20.
const Bytes& PublicKey() {
  static const Bytes pub = [] {
    uint8_t seed[32], sk[64];
    for (int i = 0; i < 32; i++) seed[i] = static_cast<uint8_t>(i + 1);
    Bytes pk(32);
    if (crypto_sign_seed_keypair(pk.data(), sk, seed) != 0) std::abort();
    return pk;
  }();
  return pub;
}

// The canonical forms of the payloads the seed corpus signed.
bool SignedPayload(const std::string& canonical) {
  static const std::string kSigned[] = {
      R"({"generation":1,"itemId":"itm_1","minEnvelopeVersion":1,"minKdfProfile":"argon2id-v1-mobile","owner":"acme","policyHash":"","recipients":["usr_alice","_recovery"],"seq":1,"signedAt":"2026-01-02T03:04:05Z","type":"vault.manifest.v1","versionHashes":[]})",
      R"({"a":[1,2.5,"x"],"b":{"c":null,"d":true}})",
  };
  for (const auto& s : kSigned) {
    if (s == canonical) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto rec = signing::Unmarshal(in);
  if (!rec.ok()) {
    const std::string& t = rec.err().text();
    if (t.rfind("signing: not a signed record: ", 0) != 0 && t != "signing: record has no payload") {
      std::abort();
    }
    return 0;
  }
  if (rec->Payload.empty()) std::abort();

  const Error err = signing::Verify(PublicKey(), rec->Payload, rec->Sig);
  if (err) {
    if (!vault::base::is(err, signing::ErrBadSignature) &&
        !vault::base::is(err, signing::ErrNotCanonical)) {
      std::abort();
    }
  } else {
    auto canonical = signing::Canonical(rec->Payload);
    if (!canonical.ok() || !SignedPayload(*canonical)) std::abort();  // a forgery
  }

  // What was read can be written and read back to the same record.
  auto text = signing::MarshalIndent(*rec);
  if (!text.ok()) std::abort();
  {
    auto back = signing::Unmarshal(*text);
    if (!back.ok() || back->Sig.V != rec->Sig.V || back->Sig.Alg != rec->Sig.Alg ||
        back->Sig.Signer != rec->Sig.Signer || back->Sig.KeyID != rec->Sig.KeyID ||
        back->Sig.Sig != rec->Sig.Sig) {
      std::abort();
    }
    auto a = signing::Canonical(rec->Payload);
    auto b = signing::Canonical(back->Payload);
    if (a.ok() != b.ok() || (a.ok() && *a != *b)) std::abort();
  }
  return 0;
}
