/*
 * Matches events against sink patterns, queues one delivery row per interested sink, and sends due
 * rows from a background thread as HMAC-signed POSTs. EnqueueEvent opens no transaction of its
 * own. It writes rows with outcome 'pending', or 'skipped' for a retired sink, and sets next_at to
 * now. WebhookWorker::Loop calls RunDue over and over. RunDue reads up to 16 due rows under the
 * database mutex, sends each without that lock, then takes it again to record the outcome,
 * reschedule with back-off, or retire the sink and audit it. Stop sets stop_ under mu_, which
 * RunDue checks between sends.
 */
#include "webhooks.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "audit.h"
#include "http_util.h"
#include "util.h"

namespace vault::devserver {

int64_t NowMs() {
  // Wall-clock milliseconds since the Unix epoch. Both queueing and the worker use it for next_at,
  // so they compare against the same clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool EventMatches(const std::vector<std::string>& patterns, std::string_view event) {
  // An empty list subscribes to every event.
  if (patterns.empty()) return true;
  for (const auto& p : patterns) {
    if (p == "*" || p == event) return true;
    // For "vault.*" the pattern without its star, "vault." (6 characters), must be a prefix of
    // event. "vault" has only 5 characters and "vaults.created" begins "vaults", so both fail. A
    // pattern without a dot before the star falls through to the literal comparison.
    if (p.size() >= 2 && p.back() == '*' && p[p.size() - 2] == '.' &&
        event.substr(0, p.size() - 1) == std::string_view(p).substr(0, p.size() - 1)) {
      return true;
    }
  }
  return false;
}

namespace {

// The split form of a sink URL: origin is what the HTTP client connects to, and path, with any
// query, is what is POSTed.
struct SinkURL {
  std::string origin;  // scheme://host[:port]
  std::string path;    // begins with "/"
};

bool SplitURL(std::string_view url, SinkURL* out) {
  // Rejects a URL longer than 2048 bytes, and any byte that is a space, a control byte, DEL or
  // non-ASCII.
  if (url.size() > 2048) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, sep);
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(sep + 3);
  // The authority ends at the first "/", "?" or "#". When none is found, npos makes substr take
  // the rest.
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // An empty host, any "@" user info, or a bare ":port" with no host is refused. The port and IPv6
  // brackets are not checked further.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  if (authority.front() == ':') return false;
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  out->origin = std::string(scheme) + "://" + std::string(authority);
  if (tail.empty()) {
    out->path = "/";
  } else if (tail.front() == '?') {
    out->path = "/" + std::string(tail);
  } else {
    out->path = std::string(tail);
  }
  return true;
}

std::vector<std::string> ParseEvents(const std::string& text) {
  std::vector<std::string> out;
  // Exceptions are turned off, so malformed stored text gives a discarded value and an empty list,
  // which EventMatches treats as matching everything. Non-string entries are skipped.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_array()) {
    for (const auto& e : j) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }
  return out;
}

}  // namespace

bool ValidSinkURL(std::string_view url) {
  // Validation is only a successful split; the parts are thrown away.
  SinkURL u;
  return SplitURL(url, &u);
}

std::string DeliveryBody(const std::string& id, const std::string& event, const std::string& owner,
                         const std::string& at, const std::string& data_json) {
  // Raw inserts data_json unchanged, so it must already be JSON text; the other fields are written
  // as escaped strings.
  return JsonOut().Str("id", id).Str("event", event).Str("owner", owner).Str("at", at).Raw("data", data_json).Done();
}

void PruneDeliveries(Db& db, const Options& o, const std::string& hook_id) {
  // Per sink, pending rows are always kept, and finished rows are kept only if they are among the
  // webhook_history highest n. With history 3 and finished rows n=1..5, rows 1 and 2 are deleted.
  db.Query(
        "DELETE FROM deliveries WHERE hook_id = ? AND outcome != 'pending' AND n NOT IN "
        "(SELECT n FROM deliveries WHERE hook_id = ? ORDER BY n DESC LIMIT ?)")
      .Args(hook_id, hook_id, o.webhook_history)
      .Run();
}

bool EnqueueEvent(Db& db, const Options& o, const std::string& owner, const std::string& event,
                  const std::string& data_json) {
  struct Hook {
    std::string id;
    bool disabled;
  };
  std::vector<Hook> hooks;
  {
    // The braces finalize this SELECT before any INSERT into the same database runs.
    auto q = db.Query("SELECT id, events, disabled_at FROM webhooks WHERE owner = ? ORDER BY n");
    q.Args(owner);
    while (q.Step()) {
      if (EventMatches(ParseEvents(q.Text(1)), event)) hooks.push_back({q.Text(0), !q.IsNull(2)});
    }
  }
  bool queued = false;
  // All matched sinks share one "at" timestamp. Each delivery gets its own id, stored both in the
  // row and inside the body, so every retry resends identical bytes.
  std::string at = NowText();
  for (const auto& h : hooks) {
    std::string id = NewID("dlv_");
    std::string body = DeliveryBody(id, event, owner, at, data_json);
    // next_at is now, so a pending row is due on the worker's next pass. A retired sink gets a
    // finished 'skipped' row with a note; the worker never selects it because its outcome is not
    // 'pending'.
    db.Query(
          "INSERT INTO deliveries(id, hook_id, event, body, at, outcome, attempts, note, next_at) "
          "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)")
        .Args(id, h.id, event, body, at, h.disabled ? "skipped" : "pending",
              h.disabled ? "the sink is retired" : "", NowMs())
        .Run();
    // Pruning after every insert keeps the history bound even for a sink whose deliveries are all
    // skipped.
    PruneDeliveries(db, o, h.id);
    // The result is true only if at least one pending row was written.
    queued = queued || !h.disabled;
  }
  return queued;
}

SendResult SendDelivery(const std::string& url, const std::string& secret, const std::string& delivery_id,
                        const std::string& event, const std::string& body, int64_t timeout_ms) {
  SinkURL u;
  if (!SplitURL(url, &u)) return {false, "the sink URL is not usable"};
  // The signed text is "<unix seconds>.<body>". The same seconds go out in X-Vault-Timestamp so
  // the receiver can rebuild it.
  std::string ts = std::to_string(NowUnix());
  std::string sig = HmacSha256Hex(secret, ts + "." + body);
  httplib::Headers headers = {
      {"X-Vault-Delivery", delivery_id},
      {"X-Vault-Event", event},
      {"X-Vault-Timestamp", ts},
      {"X-Vault-Signature", sig},
      {"User-Agent", "vault-devserver"},
  };
  try {
    httplib::Client cli(u.origin);
    if (!cli.is_valid()) return {false, "the sink URL is not usable"};
    // For example, 2500 ms becomes 2 s and 500000 µs. Connect, read and write each get that limit,
    // so one attempt can take longer than timeout_ms in total.
    time_t sec = static_cast<time_t>(timeout_ms / 1000);
    time_t usec = static_cast<time_t>((timeout_ms % 1000) * 1000);
    cli.set_connection_timeout(sec, usec);
    cli.set_read_timeout(sec, usec);
    cli.set_write_timeout(sec, usec);
    // Redirects are not followed, so a 3xx answer counts as refused. With keep-alive off, every
    // attempt opens a fresh connection.
    cli.set_follow_location(false);
    cli.set_keep_alive(false);
    auto res = cli.Post(u.path.c_str(), headers, body, "application/json");
    // A null result means no HTTP answer at all. Any status outside 2xx gets a fixed note that
    // does not carry the status code.
    if (!res) return {false, "the sink could not be reached"};
    if (res->status < 200 || res->status > 299) return {false, "the sink refused the delivery"};
    return {true, ""};
  } catch (const std::exception&) {
    return {false, "the sink could not be reached"};
  }
}

void WebhookWorker::Start() {
  // stop_ is reset so that Start can run again after a Stop.
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void WebhookWorker::Stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // stop_ is set under mu_ before the notify, so the loop cannot test its predicate, miss the
    // flag and then sleep. The join then waits for the batch in progress to reach its next stop
    // check.
    stop_ = true;
  }
  cv_.notify_all();
  // The joinable check lets Stop run from the destructor when Start never ran or Stop already
  // joined.
  if (thread_.joinable()) thread_.join();
}

void WebhookWorker::Wake() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // woken_ stays set until Loop consumes it, so a Wake that arrives during RunDue still causes
    // another pass and is not lost.
    woken_ = true;
  }
  cv_.notify_all();
}

void WebhookWorker::Loop() {
  // Each pass runs RunDue without mu_. The loop repeats at once if work was sent or a Wake
  // arrived. Otherwise it sleeps until the next due time, or until woken when nothing is pending.
  while (true) {
    int64_t next = 0;
    int n = 0;
    try {
      n = RunDue(&next);
    } catch (const std::exception& e) {
      // An exception, such as a database error, is logged and the pass is retried a second later;
      // the thread does not end.
      std::fprintf(stderr, "vault-devserver: webhook worker: %s\n", e.what());
      next = NowMs() + 1000;
    }
    std::unique_lock<std::mutex> lk(mu_);
    if (stop_) return;
    // A batch is capped at 16 rows, so after any sends more may already be due; the loop polls
    // again without sleeping.
    if (n > 0) continue;
    if (woken_) {
      woken_ = false;
      continue;
    }
    if (next == 0) {
      cv_.wait(lk, [this] { return stop_ || woken_; });
    } else {
      int64_t wait = next - NowMs();
      // A due time already in the past gives wait <= 0, and the loop runs again at once.
      if (wait > 0) cv_.wait_for(lk, std::chrono::milliseconds(wait), [this] { return stop_ || woken_; });
    }
    // Clearing the flag after either a timeout or a wake means one Wake causes at most one extra
    // pass.
    woken_ = false;
    if (stop_) return;
  }
}

// Three phases: select up to 16 due rows under db_.mu(); send each with no database lock, so it is
// never held across network waits; then, for each result, take the lock and a transaction to
// record it.
int WebhookWorker::RunDue(int64_t* next_ms) {
  struct Job {
    std::string id, hook_id, owner, url, secret, event, body;
    int64_t attempts;
  };
  std::vector<Job> jobs;
  *next_ms = 0;
  {
    std::lock_guard<std::mutex> lk(db_.mu());
    auto q = db_.Query(
        "SELECT d.id, d.hook_id, w.owner, w.url, w.secret, d.event, d.body, d.attempts "
        "FROM deliveries d JOIN webhooks w ON w.id = d.hook_id "
        "WHERE d.outcome = 'pending' AND w.disabled_at IS NULL AND d.next_at <= ? "
        "ORDER BY d.next_at, d.n LIMIT 16");
    q.Args(NowMs());
    while (q.Step()) {
      jobs.push_back({q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Text(5), q.Text(6), q.Int(7)});
    }
    // With nothing due, this returns the earliest next_at among pending rows of active sinks. MIN
    // gives NULL when there are none, which leaves 0.
    if (jobs.empty()) {
      auto m = db_.Query(
          "SELECT MIN(d.next_at) FROM deliveries d JOIN webhooks w ON w.id = d.hook_id "
          "WHERE d.outcome = 'pending' AND w.disabled_at IS NULL");
      if (m.Step() && !m.IsNull(0)) *next_ms = m.Int(0);
      return 0;
    }
  }
  // Once a sink is retired in this batch, its remaining jobs are skipped, not sent.
  std::set<std::string> retired;
  int attempted = 0;
  for (const auto& job : jobs) {
    {
      // stop_ is checked before each send, so Stop waits for at most one more delivery.
      std::lock_guard<std::mutex> lk(mu_);
      if (stop_) break;
    }
    if (retired.count(job.hook_id)) continue;
    SendResult r = SendDelivery(job.url, job.secret, job.id, job.event, job.body, o_.webhook_timeout_ms);
    ++attempted;
    std::lock_guard<std::mutex> lk(db_.mu());
    Tx tx(db_);
    // attempts counts this send on top of the value read in the select.
    int64_t attempts = job.attempts + 1;
    std::string now = NowText();
    {
      // The sink may have been removed or retired meanwhile.
      auto h = db_.Query("SELECT failures, disabled_at FROM webhooks WHERE id = ?");
      h.Args(job.hook_id);
      // If the sink was deleted meanwhile, continue skips every update and the transaction is
      // never committed; the lock and Tx are released at the end of this iteration.
      if (!h.Step()) continue;
    }
    if (r.ok) {
      // A success also resets the sink's consecutive failure count to 0.
      db_.Query("UPDATE deliveries SET outcome = 'delivered', attempts = ?, at = ?, note = '' WHERE id = ?")
          .Args(attempts, now, job.id)
          .Run();
      db_.Query("UPDATE webhooks SET failures = 0, last_status = 'delivered', last_at = ? WHERE id = ?")
          .Args(now, job.hook_id)
          .Run();
    } else {
      // Once the limit is reached the row becomes 'failed' and is never selected again.
      if (attempts >= o_.webhook_attempts) {
        db_.Query("UPDATE deliveries SET outcome = 'failed', attempts = ?, at = ?, note = ? WHERE id = ?")
            .Args(attempts, now, r.note, job.id)
            .Run();
      } else {
        // Back-off doubles for each earlier attempt and is capped. With 30 ms and a 100 ms cap,
        // attempt 1 waits 30, attempt 2 waits 60, and attempt 3 would be 120 but is clamped to
        // 100. Doubling stops at the cap, so the value cannot overflow.
        int64_t backoff = o_.webhook_backoff_ms;
        for (int64_t i = 1; i < attempts && backoff < o_.webhook_max_backoff_ms; ++i) backoff *= 2;
        if (backoff > o_.webhook_max_backoff_ms) backoff = o_.webhook_max_backoff_ms;
        db_.Query("UPDATE deliveries SET attempts = ?, at = ?, note = ?, next_at = ? WHERE id = ?")
            .Args(attempts, now, r.note, NowMs() + backoff, job.id)
            .Run();
      }
      // Every failed attempt counts, including one that just marked its delivery 'failed'.
      db_.Query("UPDATE webhooks SET failures = failures + 1, last_status = 'failed', last_at = ? WHERE id = ?")
          .Args(now, job.hook_id)
          .Run();
      int64_t failures = -1;
      {
        // disabled_at IS NULL leaves failures at -1 for a sink that is already retired, so it is
        // never retired or audited twice.
        auto f = db_.Query("SELECT failures FROM webhooks WHERE id = ? AND disabled_at IS NULL");
        f.Args(job.hook_id);
        if (f.Step()) failures = f.Int(0);
      }
      // With retire-after 3, the third consecutive failure retires the sink in this same
      // transaction. Its row stays 'pending' and is selected again once disabled_at is cleared.
      if (failures >= o_.webhook_retire_after) {
        std::string note = "retired after " + std::to_string(failures) + " consecutive failed deliveries";
        db_.Query("UPDATE webhooks SET disabled_at = ?, disabled_note = ? WHERE id = ?")
            .Args(now, note, job.hook_id)
            .Run();
        retired.insert(job.hook_id);
        AppendAudit(db_, o_, job.owner, "webhook.retired", "server", job.hook_id,
                    Json{{"failures", failures}});
      }
    }
    // Pruning happens inside the transaction, so the history bound holds after every recorded
    // attempt.
    PruneDeliveries(db_, o_, job.hook_id);
    tx.Commit();
  }
  return attempted;
}

}  // namespace vault::devserver
