// Requests per second of vault-devserver on loopback: reading a 100-link
// manifest chain, and appending versions. The server runs in this process
// on a free port, with an in-memory database or a file in a temporary
// directory; each benchmark thread has its own keep-alive connection.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server.h"
#include "store.h"

namespace {

using vault::devserver::Db;
using vault::devserver::Options;
using vault::devserver::Server;
using Json = nlohmann::json;

// Wraps the payload in a record with a fixed signature block and indents it by two spaces. Start
// aborts unless the server answers 201 to these records.
std::string Signed(const Json& payload) {
  nlohmann::ordered_json rec;
  rec["payload"] = payload;
  rec["sig"] = {{"v", 1}, {"alg", "ed25519"}, {"signer", "usr_bench"}, {"keyId", "id-1"},
                {"sig", std::string(88, 'A')}};
  return rec.dump(2);
}

// One started server per kind of database, with the paths and body the benchmarks reuse on each
// iteration.
struct Running {
  std::unique_ptr<Server> server;
  std::thread thread;
  std::string chain_path;
  std::string versions_path;
  std::string version_body;
};

Running* Start(bool file) {
  Options o;
  o.host = "127.0.0.1";
  // Port 0 leaves the choice of port to the server, and url() then gives the one actually used.
  o.port = 0;
  o.admin_token = "bench";
  o.threads = 16;
  if (file) {
    char tmpl[] = "/tmp/devserver-bench-XXXXXX";
    // Only the file case sets o.data, to a database file inside a fresh temporary directory; the
    // other case keeps the default.
    o.data = std::string(mkdtemp(tmpl)) + "/bench.db";
  }
  auto db = Db::Open(o.data);
  if (!db.ok()) abort();
  auto* r = new Running;
  r->server = std::make_unique<Server>(o, std::move(*db));
  // A nonzero return from Start is a failure and ends the process.
  if (r->server->Start()) abort();
  r->thread = std::thread([r] { r->server->Run(); });
  httplib::Client c(r->server->url());
  c.Post("/api/owners", R"({"owner":"bench"})", "application/json");
  std::string vault = Json::parse(c.Post("/api/owners/bench/vaults", R"({"name":"v"})", "application/json")->body)["id"];
  std::string item = Json::parse(
      c.Post(("/api/owners/bench/vaults/" + vault + "/items").c_str(), R"({"name":"i"})", "application/json")->body)["id"];
  std::string p = "/api/owners/bench/vaults/" + vault + "/items/" + item;
  // Posts 100 manifests with seq 1 to 100, giving the chain that BM_ManifestChain100 reads back;
  // any answer other than 201 aborts.
  for (int seq = 1; seq <= 100; ++seq) {
    Json m = {{"type", "vault.manifest.v1"}, {"itemId", item}, {"owner", "bench"}, {"seq", seq},
              {"prev", "sha256:" + std::string(64, 'a')}, {"generation", 1},
              {"recipients", {"usr_bench", "_recovery"}}, {"versionHashes", {"sha256:" + std::string(64, 'b')}},
              {"policyHash", ""}, {"minEnvelopeVersion", 1}, {"minKdfProfile", "argon2id-v1-mobile"},
              {"signedAt", "2026-01-01T00:00:00Z"}};
    auto res = c.Post((p + "/manifest").c_str(), Signed(m), "application/json");
    if (!res || res->status != 201) abort();
  }
  r->chain_path = p + "/manifest/chain";
  r->versions_path = p + "/versions";
  Json v = {{"type", "vault.version.v1"}, {"itemId", item}, {"owner", "bench"},
            {"envelope", {{"age", std::string(700, 'Q')}}},
            {"source", {{"kind", "holder"}, {"holderId", "usr_bench"}}}, {"createdAt", "2026-01-01T00:00:00Z"}};
  // The version body is built once, and every append iteration posts the same text.
  r->version_body = Signed(v);
  return r;
}

// Indexed by the bool, 0 for in-memory and 1 for file. The mutex matters because with Threads(4)
// several benchmark threads call this at once, and only the first may start the server.
Running* Get(bool file) {
  static std::mutex mu;
  static Running* servers[2] = {nullptr, nullptr};
  std::lock_guard<std::mutex> lk(mu);
  if (!servers[file]) servers[file] = Start(file);
  return servers[file];
}

void BM_ManifestChain100(benchmark::State& state) {
  Running* r = Get(state.range(0) == 1);
  httplib::Client c(r->server->url());
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // as libcurl, the vault client's transport, does
  size_t bytes = 0;
  // Response body sizes add up so that the bytes-per-second figure reflects the served chain.
  for (auto _ : state) {
    auto res = c.Get(r->chain_path.c_str());
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    bytes += res->body.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_AppendVersion(benchmark::State& state) {
  Running* r = Get(state.range(0) == 1);
  httplib::Client c(r->server->url());
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // as libcurl, the vault client's transport, does
  for (auto _ : state) {
    auto res = c.Post(r->versions_path.c_str(), r->version_body, "application/json");
    if (!res || res->status != 201) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Arg 0: in-memory database; 1: a file (WAL).
BENCHMARK(BM_ManifestChain100)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();
// Arg selects the database kind and Threads the number of concurrent connections; each mix runs
// once.
BENCHMARK(BM_AppendVersion)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
