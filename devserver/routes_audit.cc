// The audit log: head, pages, the self-check and the export to webhooks.
#include <httplib.h>

#include "audit.h"
#include "server.h"
#include "webhooks.h"

namespace vault::devserver {

namespace {

// Page size used when "limit" is absent or 0.
constexpr int64_t kDefaultPage = 100;
constexpr int64_t kMaxPage = 1000;

void Head(Call& c) { c.Reply(200, AuditHeadJson(ReadAuditHead(c.db(), c.args[0]))); }

// The page starts at "from" (default 0). "limit" goes through QueryInt with kMaxPage as its bound,
// and 0 is read as the default of 100.
void Entries(Call& c) {
  int64_t from = 0;
  int64_t limit = kDefaultPage;
  if (c.req.has_param("from")) from = QueryInt("from", c.req.get_param_value("from"), INT64_MAX / 2);
  if (c.req.has_param("limit")) {
    limit = QueryInt("limit", c.req.get_param_value("limit"), kMaxPage);
    if (limit == 0) limit = kDefaultPage;
  }
  std::vector<std::string> out;
  for (const auto& e : ReadAudit(c.db(), c.args[0], from, limit)) out.push_back(AuditEntryJson(e));
  c.Reply(200, JsonOut().RawList("entries", out).Done());
}

void Verify(Call& c) {
  AuditCheck r = VerifyAudit(c.db(), c.args[0]);
  c.Reply(200, JsonOut().Bool("ok", r.ok).Int("entries", r.entries).StrOmit("problem", r.problem).Done());
}

void Export(Call& c) {
  AuditHead h = ReadAuditHead(c.db(), c.args[0]);
  std::string head = AuditHeadJson(h);
  // The reply is the same head either way. The webhook worker is woken only when EnqueueEvent
  // reports that it queued something.
  if (EnqueueEvent(c.db(), c.opts(), c.args[0], "audit.head", head)) c.wake_webhooks = true;
  c.Reply(200, head);
}

}  // namespace

// All four audit routes require kOwner access on the namespace in the path.
void AddAuditRoutes(Router& r) {
  const std::string a = "/api/owners/{owner}/audit";
  r.Add("GET", a, Access::kOwner, Entries);
  r.Add("GET", a + "/head", Access::kOwner, Head);
  r.Add("GET", a + "/verify", Access::kOwner, Verify);
  r.Add("POST", a + "/export", Access::kOwner, Export);
}

}  // namespace vault::devserver
