// The development vault server: an HTTP(S) listener, a router over raw
// path segments, the SQLite store, the sign-in issuer and the webhook
// worker.
#ifndef VAULT_DEVSERVER_SERVER_H_
#define VAULT_DEVSERVER_SERVER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "http_util.h"
#include "options.h"
#include "store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vault::devserver {

class Issuer;
class WebhookWorker;
class Server;

// Who sent a request.
struct Principal {
  std::string subject;    // the signed-in subject; empty in open mode
  std::string client_id;  // the client the token was issued to
  bool admin = false;
};

// What a route demands before its handler runs.
enum class Access {
  kPublic,    // nobody is asked for anything
  kSignedIn,  // a bearer token when the server runs with --oidc
  kOwner,     // as kSignedIn, plus membership of the namespace in the
              // route's first variable segment
  kAdmin,     // the admin token
};

// One request on its way through a handler.
struct Call {
  Server& srv;
  const httplib::Request& req;
  httplib::Response& res;
  // The variable segments of the path, decoded, in order.
  std::vector<std::string> args;
  Principal who;
  // Set by handlers that queued webhook deliveries.
  bool wake_webhooks = false;

  Db& db();
  const Options& opts();
  // The actor recorded in audit entries: the subject, "admin" or
  // "anonymous".
  std::string actor() const;
  // Answers with a JSON body.
  void Reply(int status, std::string body);
  void NoContent();
  // Appends an audit entry for `owner` (inside the open transaction).
  void Audit(const std::string& owner, const std::string& event, const std::string& subject,
             const Json& data = Json::object());
};

using Handler = std::function<void(Call&)>;

struct Route {
  std::string method;
  std::vector<std::string> parts;  // literal segments; "{}" for a variable
  Access access;
  Handler fn;
  // The handler takes the database lock itself (it talks to the network).
  bool self_locking = false;
};

class Router {
 public:
  // `pattern` like "/api/owners/{owner}/vaults"; any "{...}" segment is
  // variable.
  Route& Add(const std::string& method, const std::string& pattern, Access access, Handler fn);
  // The route for the method and segments, with the variable segments in
  // `args`. nullptr when none matches; `allowed` then lists the methods
  // that would match the path (empty when the path is unknown).
  const Route* Match(const std::string& method, const std::vector<std::string>& segs,
                     std::vector<std::string>* args, std::vector<std::string>* allowed) const;

 private:
  std::vector<Route> routes_;
};

class Server {
 public:
  Server(Options opts, std::unique_ptr<Db> db);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket and starts the webhook worker; afterwards
  // url() is known.
  base::Error Start();
  // Serves until Stop() is called, then stops the webhook worker.
  void Run();
  // Ends Run; safe from any thread. Called before Run has begun
  // listening, it has no effect (the caller retries).
  void Stop();

  const std::string& url() const { return url_; }
  const Options& opts() const { return opts_; }
  const char* mode() const { return opts_.oidc ? "oidc" : "open"; }
  Db& db() { return *db_; }
  Issuer* issuer() { return issuer_.get(); }
  WebhookWorker& webhooks() { return *webhooks_; }

 private:
  void Dispatch(const httplib::Request& req, httplib::Response& res);
  void Authorize(Call& call, const Route& route);
  void CheckOwner(Call& call, const Route& route);

  Options opts_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<Issuer> issuer_;
  std::unique_ptr<WebhookWorker> webhooks_;
  Router router_;
  std::string url_;
};

// Route tables, one per area.
void AddOwnerRoutes(Router& r);
void AddRecordRoutes(Router& r);
void AddAuditRoutes(Router& r);
void AddWebhookRoutes(Router& r);
void AddUnimplementedRoutes(Router& r);
void AddAdminRoutes(Router& r);

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_SERVER_H_
