// Webhook sinks: queued deliveries, signed and sent by a worker thread.
//
// Every delivery is a POST of a JSON body {"id", "event", "owner", "at",
// "data"} with the headers X-Vault-Delivery (the delivery id, the same on
// every retry), X-Vault-Event, X-Vault-Timestamp (Unix seconds) and
// X-Vault-Signature: the lower-case hex HMAC-SHA-256, keyed with the sink's
// secret as shown at registration, over the timestamp, ".", and the raw
// body. Delivery is at least once: a failed attempt is retried with a
// doubling back-off, and a sink that fails too many times in a row is
// retired until `enable`.
#ifndef VAULT_DEVSERVER_WEBHOOKS_H_
#define VAULT_DEVSERVER_WEBHOOKS_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "options.h"
#include "store.h"

namespace vault::devserver {

// True when `event` is wanted by a sink subscribed to `patterns`: an empty
// list wants everything; "*" matches any event; "family.*" every event
// that begins with "family."; any other pattern only itself.
bool EventMatches(const std::vector<std::string>& patterns, std::string_view event);

// Checks a sink URL: http or https, a host, no user info, no white space.
bool ValidSinkURL(std::string_view url);

// Queues `event` (with `data_json` as its data) for every sink of `owner`
// that wants it, inside the caller's transaction. Retired sinks get a
// "skipped" entry in their history instead. Returns true when a delivery
// was queued.
bool EnqueueEvent(Db& db, const Options& o, const std::string& owner, const std::string& event,
                  const std::string& data_json);

// The body of a delivery.
std::string DeliveryBody(const std::string& id, const std::string& event, const std::string& owner,
                         const std::string& at, const std::string& data_json);

struct SendResult {
  bool ok = false;
  std::string note;  // why it failed: reachability only, never the answer
};

// Sends one signed delivery and waits at most `timeout_ms`.
SendResult SendDelivery(const std::string& url, const std::string& secret, const std::string& delivery_id,
                        const std::string& event, const std::string& body, int64_t timeout_ms);

// Drops the oldest finished deliveries of a sink beyond the history size.
void PruneDeliveries(Db& db, const Options& o, const std::string& hook_id);

class WebhookWorker {
 public:
  WebhookWorker(Db& db, const Options& o) : db_(db), o_(o) {}
  ~WebhookWorker() { Stop(); }
  void Start();
  void Stop();
  // Tells the worker that deliveries may be due.
  void Wake();

 private:
  void Loop();
  // Sends the deliveries due now; returns how many were attempted and sets
  // `next_ms` to the next due time (0 when nothing is queued).
  int RunDue(int64_t* next_ms);

  Db& db_;
  const Options& o_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool woken_ = false;
};

int64_t NowMs();

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_WEBHOOKS_H_
