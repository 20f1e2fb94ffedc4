// Verifying a signed manifest as the chain check does (Canonical, Digest
// and Verify of its payload), against raw libsodium Ed25519 verification
// of the same canonical bytes. Figures only; nothing is asserted.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "signing/signing.h"

namespace {

using vault::base::Bytes;
using vault::base::SecretBytes;
namespace signing = vault::signing;

struct Fixture {
  Bytes pub;
  signing::Record rec;
  std::string text;       // the record as sent: indented by two spaces
  std::string canonical;  // the canonical payload, for the raw verifier
};

// A manifest a few links into an item's chain: three recipients, five
// version hashes, a previous digest.
const Fixture& Get() {
  static const Fixture f = [] {
    Fixture f;
    uint8_t seed[32] = {7};
    SecretBytes priv(64);
    f.pub.resize(32);
    if (crypto_sign_seed_keypair(f.pub.data(), priv.data(), seed) != 0) std::abort();
    vault::base::OrderedJson m;
    m["type"] = "vault.manifest.v1";
    m["itemId"] = "itm_01JH8ZQ4V6W3S2K9T1N5R7X0YB";
    m["owner"] = "acme-platform";
    m["seq"] = 6;
    m["prev"] = "sha256:" + std::string(64, 'c');
    m["generation"] = 2;
    m["recipients"] = {"usr_7f3a9c2e41d84b06", "usr_0b5d8e1f9a2c4473", "_recovery"};
    auto hashes = vault::base::OrderedJson::array();
    for (char c : std::string("01234")) hashes.push_back("sha256:" + std::string(64, c));
    m["versionHashes"] = hashes;
    m["policyHash"] = "";
    m["minEnvelopeVersion"] = 1;
    m["minKdfProfile"] = "argon2id-v1-mobile";
    m["signedAt"] = "2026-03-14T09:26:53Z";
    auto rec = signing::Sign(priv, "usr_7f3a9c2e41d84b06", "id-1", m);
    if (!rec.ok()) std::abort();
    auto text = signing::MarshalIndent(*rec);
    auto back = signing::Unmarshal(*text);
    auto canonical = signing::Canonical(back->Payload);
    if (!text.ok() || !back.ok() || !canonical.ok()) std::abort();
    f.rec = *back;
    f.text = *text;
    f.canonical = *canonical;
    return f;
  }();
  return f;
}

void BM_RawEd25519Verify(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) {
    int rc = crypto_sign_verify_detached(f.rec.Sig.Sig.data(),
                                         reinterpret_cast<const uint8_t*>(f.canonical.data()),
                                         f.canonical.size(), f.pub.data());
    if (rc != 0) std::abort();
    benchmark::DoNotOptimize(rc);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawEd25519Verify);

void BM_Canonical(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) {
    auto c = signing::Canonical(f.rec.Payload);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Canonical);

void BM_Digest(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) {
    auto d = signing::Digest(f.rec.Payload);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Digest);

// Verify (which canonicalises the payload) and Digest: one link of a chain.
void BM_VerifyAndDigest(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) {
    if (signing::Verify(f.pub, f.rec.Payload, f.rec.Sig)) std::abort();
    auto d = signing::Digest(f.rec.Payload);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyAndDigest);

// The same, starting from the record's text as served.
void BM_UnmarshalVerifyAndDigest(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) {
    auto rec = signing::Unmarshal(f.text);
    if (!rec.ok() || signing::Verify(f.pub, rec->Payload, rec->Sig)) std::abort();
    auto d = signing::Digest(rec->Payload);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnmarshalVerifyAndDigest);

}  // namespace

BENCHMARK_MAIN();
