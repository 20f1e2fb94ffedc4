// Benchmarks of the costly operations of vcrypto: the passphrase key
// derivation under each Argon2id profile, and age wraps of a 64 KiB and a
// 16 MiB payload in each direction.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "vcrypto/vcrypto.h"

namespace {

using namespace vault::vcrypto;

// Indexed by the benchmark argument: DenseRange(0, 2) runs each of the three profiles.
const std::string kProfiles[] = {std::string(kProfileDesktop), std::string(kProfileMobile),
                                 std::string(kProfileLegacyMin)};

void BM_DeriveMasterKey(benchmark::State& state) {
  // value() presumes each named profile is known to LookupProfile.
  const Profile p = LookupProfile(kProfiles[state.range(0)]).value();
  state.SetLabel(p.Name);
  // The passphrase and salt are fixed, so the cost depends only on the profile.
  const std::string salt = "0123456789abcdef";
  for (auto _ : state) {
    auto key = DeriveMasterKey("correct horse battery staple", salt, p);
    if (!key.ok()) state.SkipWithError(key.err().text().c_str());
    benchmark::DoNotOptimize(key);
  }
}
// Derivations are slow, so timing is reported in milliseconds, in real time, over at least 3
// seconds.
BENCHMARK(BM_DeriveMasterKey)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

std::string Payload(size_t n) {
  std::string s(n, '\0');
  // Fills the payload with bytes that change with the index, so the payload is not one repeated
  // byte.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 2654435761u >> 11);
  return s;
}

void BM_Wrap(benchmark::State& state) {
  const std::string pt = Payload(static_cast<size_t>(state.range(0)));
  // The recipient is made once, outside the timed loop, so key generation is not counted.
  const age::X25519Recipient r = age::X25519Identity::Generate().Recipient();
  for (auto _ : state) {
    auto w = Wrap(r, pt);
    if (!w.ok()) state.SkipWithError(w.err().text().c_str());
    benchmark::DoNotOptimize(w);
  }
  // Bytes per iteration equal the payload size: 64 << 10 is 65536 bytes and 16 << 20 is 16777216.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Wrap)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_Unwrap(benchmark::State& state) {
  const std::string pt = Payload(static_cast<size_t>(state.range(0)));
  const age::X25519Identity id = age::X25519Identity::Generate();
  // The payload is wrapped once before timing, so each iteration measures only Unwrap.
  const AgeWrap w = Wrap(id.Recipient(), pt).value();
  for (auto _ : state) {
    auto out = Unwrap(id, w.Recipient, w, w.Data.size());
    if (!out.ok()) state.SkipWithError(out.err().text().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Unwrap)->Arg(64 << 10)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
