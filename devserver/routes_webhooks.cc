// Webhook sinks: register, list, remove, test, re-enable, deliveries.
#include <httplib.h>

#include "server.h"
#include "util.h"
#include "webhooks.h"

namespace vault::devserver {

namespace {

// Create counts an owner's existing sinks against this cap before inserting.
constexpr int64_t kMaxSinksPerOwner = 50;

// secret defaults to empty, and StrOmit leaves it out then. Of the callers here, only Create
// passes a secret, so only its reply carries one.
std::string WebhookJson(const Stmt& q, const std::string& secret = "") {
  // columns: id, url, label, events, created_at, disabled_at, disabled_note,
  // last_status, last_at, failures
  JsonOut o;
  o.Str("id", q.Text(0)).Str("url", q.Text(1)).StrOmit("label", q.Text(2));
  // Parsing with exceptions disabled yields a non-array value on bad text, so a damaged events
  // column is shown as [].
  Json events = Json::parse(q.Text(3), nullptr, false);
  o.Raw("events", events.is_array() ? events.dump() : "[]");
  o.Str("createdAt", q.Text(4));
  o.OptStr("disabledAt", q.OptText(5)).OptStr("disabledNote", q.OptText(6));
  o.OptStr("lastStatus", q.OptText(7)).OptStr("lastAt", q.OptText(8));
  o.IntOmit("failures", q.Int(9)).StrOmit("secret", secret);
  return o.Done();
}

// The column order must match the indexes WebhookJson reads, 0 to 9.
constexpr const char* kHookColumns =
    "id, url, label, events, created_at, disabled_at, disabled_note, last_status, last_at, failures";

std::string LoadHookJson(Call& c, const std::string& owner, const std::string& id, const std::string& secret = "") {
  // The owner is part of the filter, so one owner's hook id gives 404 under another owner.
  auto q = c.db().Query(std::string("SELECT ") + kHookColumns + " FROM webhooks WHERE id = ? AND owner = ?");
  q.Args(id, owner);
  if (!q.Step()) Fail(404, "unknown_webhook", "no webhook " + Quote(id));
  return WebhookJson(q, secret);
}

// An allowed pattern is 1 to 100 characters from letters, digits, '.', '_', '-' and '*'.
bool ValidEventPattern(const std::string& e) {
  if (e.empty() || e.size() > 100) return false;
  for (char ch : e) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '_' || ch == '-' || ch == '*';
    if (!ok) return false;
  }
  return true;
}

void List(Call& c) {
  auto q = c.db().Query(std::string("SELECT ") + kHookColumns + " FROM webhooks WHERE owner = ? ORDER BY n");
  q.Args(c.args[0]);
  std::vector<std::string> out;
  while (q.Step()) out.push_back(WebhookJson(q));
  c.Reply(200, JsonOut().RawList("webhooks", out).Done());
}

void Create(Call& c) {
  const std::string& owner = c.args[0];
  Json body = ParseObject(c.req.body);
  std::string url = StrMember(body, "url");
  std::string label = StrMember(body, "label");
  if (!ValidSinkURL(url)) Fail(400, "invalid_url", "a sink URL is an http:// or https:// URL with a host");
  if (!label.empty() && !ValidName(label)) Fail(400, "invalid_label", "a label is at most 256 bytes of text");
  std::vector<std::string> events;
  if (auto it = body.find("events"); it != body.end() && !it->is_null()) {
    // An absent or null "events" stores "[]". Otherwise the list holds at most 100 valid patterns.
    if (!it->is_array() || it->size() > 100) Fail(400, "invalid_events", "\"events\" must be a list of event names");
    for (const auto& e : *it) {
      if (!e.is_string() || !ValidEventPattern(e.get<std::string>())) {
        Fail(400, "invalid_events", "an event name is letters, digits, \".\", \"_\", \"-\" and a trailing \"*\"");
      }
      events.push_back(e.get<std::string>());
    }
  }
  {
    auto q = c.db().Query("SELECT COUNT(*) FROM webhooks WHERE owner = ?");
    q.Args(owner);
    // The count is taken before the insert, so with 50 sinks already stored the 51st is refused
    // with 409.
    if (q.Step() && q.Int(0) >= kMaxSinksPerOwner) {
      Fail(409, "too_many_webhooks", "a namespace has at most " + std::to_string(kMaxSinksPerOwner) + " webhooks");
    }
  }
  std::string id = NewID("whk_");
  // The secret is stored and then returned once, in this reply.
  std::string secret = "whsec_" + NewToken(32);
  // The new sink is not told of its own registration.
  c.Audit(owner, "webhook.created", id, Json{{"url", url}});
  c.db().Query(
        "INSERT INTO webhooks(id, owner, url, label, events, secret, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)")
      .Args(id, owner, url, label, Json(events).dump(), secret, NowText())
      .Run();
  // The reply is reloaded from the table so it shows the stored form, plus the secret.
  c.Reply(201, LoadHookJson(c, owner, id, secret));
}

void Delete(Call& c) {
  const std::string& owner = c.args[0];
  // Used only to answer 404 for an unknown hook or a foreign owner. The JSON is discarded.
  LoadHookJson(c, owner, c.args[1]);
  // Deliveries are removed before the hook, so none are left naming a deleted sink.
  c.db().Query("DELETE FROM deliveries WHERE hook_id = ?").Args(c.args[1]).Run();
  c.db().Query("DELETE FROM webhooks WHERE id = ? AND owner = ?").Args(c.args[1], owner).Run();
  c.Audit(owner, "webhook.deleted", c.args[1]);
  c.NoContent();
}

void Enable(Call& c) {
  const std::string& owner = c.args[0];
  LoadHookJson(c, owner, c.args[1]);
  // Clears the disabled state and resets failures to 0, so the sink starts counting afresh.
  c.db().Query(
        "UPDATE webhooks SET disabled_at = NULL, disabled_note = NULL, failures = 0 WHERE id = ? AND owner = ?")
      .Args(c.args[1], owner)
      .Run();
  c.Audit(owner, "webhook.enabled", c.args[1]);
  c.wake_webhooks = true;
  c.Reply(200, LoadHookJson(c, owner, c.args[1]));
}

// Runs without the database lock around the network call.
void Test(Call& c) {
  const std::string& owner = c.args[0];
  const std::string& hook = c.args[1];
  std::string url, secret;
  {
    // The route is marked self_locking, so the handler takes the lock itself, only long enough to
    // read the url and secret.
    std::lock_guard<std::mutex> lk(c.db().mu());
    auto q = c.db().Query("SELECT url, secret FROM webhooks WHERE id = ? AND owner = ?");
    q.Args(hook, owner);
    if (!q.Step()) Fail(404, "unknown_webhook", "no webhook " + Quote(hook));
    url = q.Text(0);
    secret = q.Text(1);
  }
  std::string id = NewID("dlv_");
  std::string at = NowText();
  std::string body = DeliveryBody(id, "webhook.test", owner, at, JsonOut().Str("hookId", hook).Done());
  // The send happens with no lock held, so other requests proceed while it waits up to
  // webhook_timeout_ms.
  SendResult r = SendDelivery(url, secret, id, "webhook.test", body, c.opts().webhook_timeout_ms);
  {
    std::lock_guard<std::mutex> lk(c.db().mu());
    // The delivery insert and the pruning commit together.
    Tx tx(c.db());
    // The hook may have been deleted during the send. A delivery is recorded only if the hook
    // still exists.
    auto q = c.db().Query("SELECT 1 FROM webhooks WHERE id = ?");
    q.Args(hook);
    if (q.Step()) {
      c.db().Query(
            "INSERT INTO deliveries(id, hook_id, event, body, at, outcome, attempts, note, next_at) "
            "VALUES (?, ?, 'webhook.test', ?, ?, ?, 1, ?, 0)")
          .Args(id, hook, body, NowText(), r.ok ? "delivered" : "failed", r.note)
          .Run();
      PruneDeliveries(c.db(), c.opts(), hook);
    }
    tx.Commit();
  }
  // The status is 200 whatever the outcome. A failure shows only in "result", with the send's
  // note.
  c.Reply(200, JsonOut().Str("result", r.ok ? "ok" : "failed: " + r.note).Done());
}

void Deliveries(Call& c) {
  const std::string& owner = c.args[0];
  LoadHookJson(c, owner, c.args[1]);
  int64_t limit = 1000;
  if (c.req.has_param("limit")) {
    // A missing limit and a limit of 0 both mean 1000.
    limit = QueryInt("limit", c.req.get_param_value("limit"), 1000);
    if (limit == 0) limit = 1000;
  }
  auto q = c.db().Query(
      "SELECT id, hook_id, event, at, outcome, attempts, note FROM deliveries WHERE hook_id = ? "
      "ORDER BY n DESC LIMIT ?");
  q.Args(c.args[1], limit);
  std::vector<std::string> out;
  while (q.Step()) {
    out.push_back(JsonOut()
                      .Str("id", q.Text(0))
                      .Str("hookId", q.Text(1))
                      .Str("event", q.Text(2))
                      .Str("at", q.Text(3))
                      .Str("outcome", q.Text(4))
                      .Int("attempts", q.Int(5))
                      .StrOmit("note", q.Text(6))
                      .Done());
  }
  c.Reply(200, JsonOut().RawList("deliveries", out).Done());
}

}  // namespace

void AddWebhookRoutes(Router& r) {
  const std::string w = "/api/owners/{owner}/webhooks";
  r.Add("GET", w, Access::kOwner, List);
  r.Add("POST", w, Access::kOwner, Create);
  r.Add("DELETE", w + "/{hook}", Access::kOwner, Delete);
  // self_locking tells the router that Test takes the database lock itself.
  r.Add("POST", w + "/{hook}/test", Access::kOwner, Test).self_locking = true;
  r.Add("POST", w + "/{hook}/enable", Access::kOwner, Enable);
  r.Add("GET", w + "/{hook}/deliveries", Access::kOwner, Deliveries);
}

}  // namespace vault::devserver
