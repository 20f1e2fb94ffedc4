/*
 * Serves the development vault API. Start builds an httplib listener (TLS when a certificate is
 * set), sends every method and path to Dispatch, binds the port, derives url_, fills the Router
 * and starts the webhook worker; Run then serves until Stop. Dispatch splits the target, lets
 * Router::Match pick the most literal route, checks each variable segment, and runs Authorize and
 * the handler under the database mutex, turning thrown errors into JSON replies. On routes that do
 * not lock for themselves, every method but GET and HEAD runs in one transaction that is committed
 * only after the handler returns.
 */
#include "server.h"

#include <httplib.h>

#include <cstdio>

#include "audit.h"
#include "oidc.h"
#include "util.h"
#include "webhooks.h"

namespace vault::devserver {

// ---- Call ----

Db& Call::db() { return srv.db(); }
const Options& Call::opts() { return srv.opts(); }

// Admin wins over a subject. Open-mode calls leave both unset and are recorded as anonymous.
std::string Call::actor() const {
  if (who.admin) return "admin";
  if (!who.subject.empty()) return who.subject;
  return "anonymous";
}

void Call::Reply(int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

void Call::NoContent() { res.status = 204; }

// A true result from AppendAudit only sets wake_webhooks; Dispatch wakes the worker after the
// database lock is released.
void Call::Audit(const std::string& owner, const std::string& event, const std::string& subject,
                 const Json& data) {
  if (AppendAudit(db(), opts(), owner, event, actor(), subject, data)) wake_webhooks = true;
}

// ---- Router ----

static std::vector<std::string> SplitPattern(const std::string& pattern) {
  // Skips the leading slash and turns each segment that starts with a brace into "{}". For
  // example, "/api/owners/{owner}/vaults" gives api, owners, {}, vaults; a trailing slash adds a
  // final empty segment.
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= pattern.size()) {
    size_t slash = pattern.find('/', start);
    std::string p = pattern.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    parts.push_back(!p.empty() && p.front() == '{' ? "{}" : p);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Insertion order decides ties in Match. The returned reference lets callers set self_locking, but
// a later Add may reallocate the vector and invalidate it.
Route& Router::Add(const std::string& method, const std::string& pattern, Access access, Handler fn) {
  routes_.push_back(Route{method, SplitPattern(pattern), access, std::move(fn)});
  return routes_.back();
}

// Only routes with the same segment count and matching literals compete. The most literal segments
// wins, and the first one added wins a tie. For example, against /api/owners/acme/audit, a pattern
// /api/owners/{}/audit (3 literals) beats /api/{}/{}/audit (2).
const Route* Router::Match(const std::string& method, const std::vector<std::string>& segs,
                           std::vector<std::string>* args, std::vector<std::string>* allowed) const {
  const Route* best = nullptr;
  int best_literals = -1;
  for (const auto& r : routes_) {
    if (r.parts.size() != segs.size()) continue;
    int literals = 0;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      if (r.parts[i] == "{}") continue;
      if (r.parts[i] != segs[i]) ok = false;
      ++literals;
    }
    if (!ok) continue;
    // HEAD is served by the GET route. A route that fits the path but not the method only adds its
    // method to allowed, which may then hold repeats.
    bool same_method = r.method == method || (method == "HEAD" && r.method == "GET");
    if (!same_method) {
      allowed->push_back(r.method);
      continue;
    }
    if (literals > best_literals) {
      best = &r;
      best_literals = literals;
    }
  }
  // Arguments are filled only on a match, in path order, so args[0] is the first variable segment.
  if (best) {
    args->clear();
    for (size_t i = 0; i < segs.size(); ++i) {
      if (best->parts[i] == "{}") args->push_back(segs[i]);
    }
  }
  return best;
}

// ---- Server ----

Server::Server(Options opts, std::unique_ptr<Db> db) : opts_(std::move(opts)), db_(std::move(db)) {}

Server::~Server() {
  Stop();
  if (webhooks_) webhooks_->Stop();
}

// Unlisted statuses map to internal from 500 up and to error below that; for example, 409 gives
// error.
static const char* StatusCode(int status) {
  switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 408: return "request_timeout";
    case 413: return "body_too_large";
    case 414: return "uri_too_long";
    case 415: return "unsupported_media_type";
    case 416: return "range_not_satisfiable";
    case 501: return "not_implemented";
    default: return status >= 500 ? "internal" : "error";
  }
}

base::Error Server::Start() {
  // A certificate that fails to load, or its key, ends Start with an error instead of falling back
  // to plain HTTP.
  if (!opts_.tls_cert.empty()) {
    auto s = std::make_unique<httplib::SSLServer>(opts_.tls_cert.c_str(), opts_.tls_key.c_str());
    if (!s->is_valid()) {
      return base::Error::New("cannot load the TLS certificate " + opts_.tls_cert + " and key " + opts_.tls_key);
    }
    http_ = std::move(s);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  int threads = opts_.threads;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  http_->set_payload_max_length(opts_.max_body);
  http_->set_keep_alive_max_count(1000);
  // Answers are small: send them at once instead of waiting on Nagle.
  http_->set_tcp_nodelay(true);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(10, 0);
  size_t max_body = opts_.max_body;
  httplib::Server::HandlerWithResponse on_error = [max_body](const httplib::Request&, httplib::Response& res) {
    // Dispatch's own error replies already carry a JSON body and pass through unchanged. Only
    // refusals httplib makes itself, such as an oversized body or target, are given a body here.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string message;
    switch (res.status) {
      case 413: message = "the request body is too large (the limit is " + std::to_string(max_body) + " bytes, 8192 for forms)"; break;
      case 414: message = "the request target is too long"; break;
      case 404: message = "no such endpoint"; break;
      default: message = "the request was refused (" + std::to_string(res.status) + ")";
    }
    res.set_content(ErrorBody(StatusCode(res.status), message), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  };
  http_->set_error_handler(on_error);
  http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(ErrorBody("internal", "the server failed while answering"), "application/json");
  });
  if (opts_.log_requests) {
    http_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.target.c_str(), res.status);
    });
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  // [\s\S] also matches line breaks, so every target starting with a slash reaches Dispatch, which
  // decides 404 and 405 itself.
  const char* kAny = "/[\\s\\S]*";
  http_->Get(kAny, handler);
  http_->Post(kAny, handler);
  http_->Put(kAny, handler);
  http_->Delete(kAny, handler);
  http_->Patch(kAny, handler);
  http_->Options(kAny, handler);

  int port = opts_.port;
  if (port == 0) {
    port = http_->bind_to_any_port(opts_.host);
    if (port <= 0) return base::Error::New("cannot listen on " + opts_.host + ":0");
  } else if (!http_->bind_to_port(opts_.host, port)) {
    return base::Error::New("cannot listen on " + opts_.host + ":" + std::to_string(port));
  }
  // A wildcard address is reached through loopback on this machine.
  std::string host = opts_.host == "0.0.0.0" ? "127.0.0.1" : opts_.host == "::" ? "::1" : opts_.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  url_ = opts_.public_url.empty()
             ? std::string(opts_.tls_cert.empty() ? "http" : "https") + "://" + host + ":" + std::to_string(port)
             : opts_.public_url;

  // Issuer routes are added first, so they win ties in Match.
  if (opts_.oidc) {
    issuer_ = std::make_unique<Issuer>(*db_, opts_, url_);
    issuer_->AddRoutes(router_);
  }
  AddOwnerRoutes(router_);
  AddRecordRoutes(router_);
  AddAuditRoutes(router_);
  AddWebhookRoutes(router_);
  AddUnimplementedRoutes(router_);
  AddAdminRoutes(router_);

  // An early error return leaves webhooks_ null, which Run and the destructor check for.
  webhooks_ = std::make_unique<WebhookWorker>(*db_, opts_);
  webhooks_->Start();
  // Deliveries left pending by an earlier run are due now.
  webhooks_->Wake();
  return {};
}

void Server::Run() {
  if (http_) http_->listen_after_bind();
  // Requests in flight have been answered; nothing queues deliveries now.
  if (webhooks_) webhooks_->Stop();
}

void Server::Stop() {
  if (http_) http_->stop();
}

void Server::Authorize(Call& call, const Route& route) {
  switch (route.access) {
    case Access::kPublic:
      return;
    case Access::kAdmin: {
      std::string auth = call.req.get_header_value("Authorization");
      std::string token;
      // A header of exactly "Bearer " is not longer than 7 characters, so it falls through to
      // X-Admin-Token.
      if (auth.size() > 7 && (auth.compare(0, 7, "Bearer ") == 0 || auth.compare(0, 7, "bearer ") == 0)) {
        token = auth.substr(7);
      } else {
        token = call.req.get_header_value("X-Admin-Token");
      }
      if (token.empty()) Fail(401, "unauthorized", "the admin routes need the admin token as a bearer token");
      if (!ConstantTimeEqual(token, opts_.admin_token)) Fail(401, "invalid_token", "the admin token is wrong");
      call.who.admin = true;
      return;
    }
    case Access::kSignedIn:
    case Access::kOwner:
      // Without an issuer (open mode), who stays empty and only the owner check applies.
      if (issuer_) call.who = issuer_->Authenticate(call.req.get_header_value("Authorization"));
      if (route.access == Access::kOwner) CheckOwner(call, route);
      return;
  }
}

// The namespace must be the route's first variable segment. With an issuer, an unknown namespace
// and a foreign one both answer 403. In open mode an existing namespace passes, reads on an
// unknown one answer 404, and a first write claims it.
void Server::CheckOwner(Call& call, const Route& route) {
  const std::string& owner = call.args.at(0);
  Db& d = *db_;
  bool exists = false;
  {
    auto q = d.Query("SELECT 1 FROM owners WHERE name = ?");
    q.Args(owner);
    exists = q.Step();
  }
  if (issuer_) {
    // A namespace one does not belong to and one that does not exist look
    // the same from outside.
    auto q = d.Query("SELECT 1 FROM members WHERE owner = ? AND subject = ?");
    q.Args(owner, call.who.subject);
    if (!exists || !q.Step()) {
      Fail(403, "not_a_member", call.who.subject + " is not a member of the namespace " + Quote(owner));
    }
    return;
  }
  if (exists) return;
  // Self-locking routes hold the lock only around Authorize, with no transaction, and are treated
  // like reads here.
  bool write = call.req.method != "GET" && call.req.method != "HEAD" && !route.self_locking;
  if (!write || opts_.no_claims) Fail(404, "unknown_owner", "no namespace " + Quote(owner) + " on this server");
  // Open mode: the first write to a free name claims it.
  if (!ValidOwnerName(owner)) {
    Fail(400, "invalid_owner", "a namespace name is lower-case letters, digits and dashes, at most 63");
  }
  std::string now = NowText();
  // The insert and its audit entry share the write's transaction, which Dispatch commits only
  // after the handler returns, so a failing write leaves no namespace.
  d.Query("INSERT INTO owners(name, created_at) VALUES (?, ?)").Args(owner, now).Run();
  call.Audit(owner, "owner.claimed", owner, Json{{"implicit", true}});
}

void Server::Dispatch(const httplib::Request& req, httplib::Response& res) {
  // Runs on a pool thread; the database mutex serialises the routed work.
  Call call{*this, req, res, {}, {}, false};
  try {
    auto segs = SplitTarget(req.target);
    if (!segs) Fail(400, "invalid_path", "the request path is malformed");
    std::vector<std::string> allowed;
    const Route* route = router_.Match(req.method, *segs, &call.args, &allowed);
    if (!route) {
      if (!allowed.empty()) {
        std::string list;
        // Allow lists the methods of every route that fits the path, e.g. "GET, PUT".
        for (const auto& m : allowed) list += (list.empty() ? "" : ", ") + m;
        res.set_header("Allow", list);
        Fail(405, "method_not_allowed", req.method + " is not allowed here; use " + list);
      }
      Fail(404, "not_found", "no such endpoint");
    }
    // Every variable segment must pass SafeID before any access check or query sees it.
    for (const auto& a : call.args) {
      if (!SafeID(a)) Fail(400, "invalid_path", "the path segment " + Quote(a) + " is not allowed");
    }
    // The mutex is held here only while Authorize reads the store; the handler takes it itself.
    if (route->self_locking) {
      {
        std::lock_guard<std::mutex> lk(db_->mu());
        Authorize(call, *route);
      }
      route->fn(call);
    } else {
      std::lock_guard<std::mutex> lk(db_->mu());
      std::optional<Tx> tx;
      if (req.method != "GET" && req.method != "HEAD") tx.emplace(*db_);
      Authorize(call, *route);
      route->fn(call);
      // Reached only if nothing threw, so a refused or failed write commits nothing.
      if (tx) tx->Commit();
    }
    // The worker is woken outside the lock, and only after a request that succeeded.
    if (call.wake_webhooks) webhooks_->Wake();
  } catch (const ApiError& e) {
    // A plain 401 invites a bearer token; OAuth errors use their own body format.
    if (e.status == 401 && !e.oauth) res.set_header("WWW-Authenticate", "Bearer");
    call.Reply(e.status, e.oauth ? OAuthErrorBody(e.code, e.message) : ErrorBody(e.code, e.message));
  } catch (const DbError& e) {
    std::fprintf(stderr, "vault-devserver: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
    call.Reply(500, ErrorBody("internal", "the database failed"));
  } catch (const Json::exception& e) {
    call.Reply(400, ErrorBody("invalid_request", "the request could not be read"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vault-devserver: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
    call.Reply(500, ErrorBody("internal", "the server failed while answering"));
  }
}

}  // namespace vault::devserver
