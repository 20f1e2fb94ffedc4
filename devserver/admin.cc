/*
 * Serves the admin HTTP routes of a running dev server and carries the command-line subcommands
 * that call those routes. Each route handler parses a JSON object body and checks its fields, then
 * works on the database or the OIDC issuer reached through the Call, and replies with JSON built
 * by JsonOut. Handlers that need the issuer check first that one exists. On the command side,
 * RunAdminCommand parses the flags after the two command words into AdminFlags and rejects flags
 * the subcommand does not know. The subcommand then builds a JSON body and sends it through
 * AdminRequest with the admin token as a bearer token, and returns 0 on success, 1 after a failed
 * request, or 2 for a usage error.
 */
#include "admin.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>

#include "oidc.h"
#include "server.h"
#include "util.h"

namespace vault::devserver {

// ---- routes ----

namespace {

// Without --oidc the server has no issuer, so every issuer route answers 409 oidc_disabled here
// instead of reaching the dereference below.
Issuer& RequireIssuer(Call& c) {
  if (!c.srv.issuer()) Fail(409, "oidc_disabled", "this server runs in open mode: start it with --oidc");
  return *c.srv.issuer();
}

// Gives the owner's member subjects in subject order, or an empty list for an owner with no
// members or no row at all.
std::vector<std::string> Members(Db& db, const std::string& owner) {
  std::vector<std::string> out;
  auto q = db.Query("SELECT subject FROM members WHERE owner = ? ORDER BY subject");
  q.Args(owner);
  while (q.Step()) out.push_back(q.Text(0));
  return out;
}

// Adding is idempotent: an existing namespace is updated, and only subjects not yet present are
// added and audited.
void AddOwner(Call& c) {
  Json body = ParseObject(c.req.body);
  std::string owner = StrMember(body, "owner");
  if (!ValidOwnerName(owner)) {
    Fail(400, "invalid_owner", "a namespace name is lower-case letters, digits and dashes, at most 63");
  }
  std::vector<std::string> subs;
  // A missing or null "subs" means no members. Every subject is checked before anything is
  // written, so one bad entry rejects the whole request.
  if (auto it = body.find("subs"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) Fail(400, "invalid_request", "\"subs\" must be a list of subjects");
    for (const auto& s : *it) {
      if (!s.is_string() || !ValidSubject(s.get<std::string>())) {
        Fail(400, "invalid_subject", "a subject is 1 to 200 bytes of text without control characters");
      }
      subs.push_back(s.get<std::string>());
    }
  }
  bool created = false;
  {
    auto q = c.db().Query("SELECT 1 FROM owners WHERE name = ?");
    q.Args(owner);
    created = !q.Step();
  }
  std::string now = NowText();
  if (created) {
    // Only a newly claimed namespace gets an owner.claimed audit entry.
    c.db().Query("INSERT INTO owners(name, created_at) VALUES (?, ?)").Args(owner, now).Run();
    c.Audit(owner, "owner.claimed", owner);
  }
  for (const auto& s : subs) {
    // INSERT OR IGNORE turns a repeated subject into a no-op, and Changes() then reads 0, so no
    // duplicate member.added entry is written. For example, adding alice and bob and then carol
    // gives four entries: one claim and three additions.
    c.db().Query("INSERT OR IGNORE INTO members(owner, subject, added_at) VALUES (?, ?, ?)").Args(owner, s, now).Run();
    if (c.db().Changes() > 0) c.Audit(owner, "member.added", s);
  }
  // 201 marks a new namespace and 200 an update. "members" is the full list after the change, not
  // only the subjects just sent.
  c.Reply(created ? 201 : 200,
          JsonOut().Str("owner", owner).Bool("created", created).StrList("members", Members(c.db(), owner)).Done());
}

// All names are read and the query is closed before Members opens a query per owner.
void ListOwnersAdmin(Call& c) {
  std::vector<std::string> names;
  {
    auto q = c.db().Query("SELECT name FROM owners ORDER BY name");
    while (q.Step()) names.push_back(q.Text(0));
  }
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(JsonOut().Str("owner", n).StrList("members", Members(c.db(), n)).Done());
  c.Reply(200, JsonOut().RawList("owners", out).Done());
}

// The subject is passed to the issuer as given, without the ValidSubject check that MintTokens
// applies.
void ApproveDevice(Call& c) {
  Issuer& iss = RequireIssuer(c);
  Json body = ParseObject(c.req.body);
  std::string code = StrMember(body, "userCode");
  std::string subject = StrMember(body, "subject");
  iss.DecideDevice(code, subject, true);
  c.Reply(200, JsonOut().Str("userCode", code).Str("subject", subject).Bool("approved", true).Done());
}

// Denial passes an empty subject, since no one is signed in.
void DenyDevice(Call& c) {
  Issuer& iss = RequireIssuer(c);
  Json body = ParseObject(c.req.body);
  std::string code = StrMember(body, "userCode");
  iss.DecideDevice(code, "", false);
  c.Reply(200, JsonOut().Str("userCode", code).Bool("approved", false).Done());
}

// The reply shows whatever the issuer settled on, so a secret or subject the caller left out comes
// back here as the issuer's choice.
void AddServiceAccountRoute(Call& c) {
  Issuer& iss = RequireIssuer(c);
  Json body = ParseObject(c.req.body);
  auto sa = iss.AddServiceAccount(StrMember(body, "clientId"), StrMember(body, "secret"), StrMember(body, "subject"));
  c.Reply(201, JsonOut().Str("clientId", sa.client_id).Str("clientSecret", sa.secret).Str("subject", sa.subject).Done());
}

// An empty clientId falls back to the CLI client's id. "offline" adds the offline_access scope and
// asks the issuer for a refresh token as well.
void MintTokens(Call& c) {
  Issuer& iss = RequireIssuer(c);
  Json body = ParseObject(c.req.body);
  std::string subject = StrMember(body, "subject");
  if (!ValidSubject(subject)) Fail(400, "invalid_subject", "a subject is 1 to 200 bytes of text");
  std::string client = StrMember(body, "clientId");
  if (client.empty()) client = c.opts().cli_client_id;
  bool offline = body.value("offline", false);
  auto t = iss.Mint(subject, client, offline ? "openid offline_access" : "openid", offline);
  c.Reply(200, JsonOut()
                   .Str("access_token", t.access_token)
                   .Str("token_type", "Bearer")
                   .Int("expires_in", t.expires_in)
                   .StrOmit("refresh_token", t.refresh_token)
                   .Done());
}

void ExpireTokens(Call& c) {
  Issuer& iss = RequireIssuer(c);
  Json body = ParseObject(c.req.body);
  std::string subject = StrMember(body, "subject");
  // ExpireTokens takes any non-empty subject; unlike MintTokens it does not run ValidSubject.
  if (subject.empty()) Fail(400, "invalid_subject", "name the subject whose tokens end");
  bool refresh = false;
  // "includeRefresh" may be left out, which means false, but a present value that is not a boolean
  // is a 400.
  if (auto it = body.find("includeRefresh"); it != body.end()) {
    if (!it->is_boolean()) Fail(400, "invalid_request", "\"includeRefresh\" must be true or false");
    refresh = it->get<bool>();
  }
  // n is the number of tokens the issuer ended for this subject; expiring one client-credentials
  // token, for instance, reports 1.
  int64_t n = iss.ExpireSubject(subject, refresh);
  c.Reply(200, JsonOut().Str("subject", subject).Int("expired", n).Done());
}

}  // namespace

// Every admin route is registered with Access::kAdmin, so each one needs the admin token.
void AddAdminRoutes(Router& r) {
  r.Add("POST", "/admin/owners", Access::kAdmin, AddOwner);
  r.Add("GET", "/admin/owners", Access::kAdmin, ListOwnersAdmin);
  r.Add("POST", "/admin/device/approve", Access::kAdmin, ApproveDevice);
  r.Add("POST", "/admin/device/deny", Access::kAdmin, DenyDevice);
  r.Add("POST", "/admin/service-accounts", Access::kAdmin, AddServiceAccountRoute);
  r.Add("POST", "/admin/tokens", Access::kAdmin, MintTokens);
  r.Add("POST", "/admin/tokens/expire", Access::kAdmin, ExpireTokens);
}

// ---- subcommands ----

namespace {

constexpr const char* kServerEnv = "VAULT_DEVSERVER_URL";

// Holds the result of ParseAdminFlags: the server and token, the insecure switch, the bare words,
// and every other flag with its value, in the order given.
struct AdminFlags {
  std::string server;
  std::string token;
  bool insecure = false;
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> named;  // other --flag value pairs
  std::vector<std::string> switches;                        // boolean flags given
};

// Only these two flags take no value; every other flag consumes one.
bool IsSwitch(const std::string& f) { return f == "--include-refresh" || f == "--insecure"; }

// Environment values are read first so that --server and --admin-token on the command line
// override them. For example, args from index 2 of "owner add acme --subs alice, bob" give
// positional [acme] and named [(--subs, "alice, bob")].
bool ParseAdminFlags(const std::vector<std::string>& args, size_t start, AdminFlags* out, std::string* err) {
  if (const char* s = std::getenv(kServerEnv); s && *s) out->server = s;
  if (const char* t = std::getenv(kAdminTokenEnv); t && *t) out->token = t;
  for (size_t i = start; i < args.size(); ++i) {
    std::string a = args[i];
    // Words not starting with '-', and a lone "-", count as positional arguments.
    if (a.size() < 2 || a[0] != '-') {
      out->positional.push_back(a);
      continue;
    }
    if (a.rfind("--", 0) != 0) a = "-" + a;  // -flag means --flag
    std::string value;
    bool has_value = false;
    // "--subs=carol" splits into flag --subs and value carol. Without '=', the value is the next
    // argument.
    if (size_t eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    if (IsSwitch(a)) {
      if (a == "--insecure") out->insecure = true;
      out->switches.push_back(a);
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *err = "flag needs an argument: " + a;
        return false;
      }
      value = args[++i];
    }
    if (a == "--server") {
      out->server = value;
    } else if (a == "--admin-token") {
      out->token = value;
    } else {
      out->named.emplace_back(a, value);
    }
  }
  // Trailing slashes are dropped so that the server URL joined with a path such as "/admin/owners"
  // never holds "//".
  if (out->server.empty()) out->server = std::string("http://") + kDefaultListen;
  while (!out->server.empty() && out->server.back() == '/') out->server.pop_back();
  return true;
}

// When a flag is given more than once, or under several aliases, the last occurrence wins. *given
// reports whether any alias appeared.
std::string Named(const AdminFlags& f, std::initializer_list<const char*> names, bool* given = nullptr) {
  std::string out;
  if (given) *given = false;
  for (const auto& [k, v] : f.named) {
    for (const char* n : names) {
      if (k == n) {
        out = v;
        if (given) *given = true;
      }
    }
  }
  return out;
}

bool HasSwitch(const AdminFlags& f, const char* name) {
  for (const auto& s : f.switches) {
    if (s == name) return true;
  }
  return false;
}

// Flags not known to the subcommand are an error.
bool OnlyFlags(const AdminFlags& f, std::initializer_list<const char*> allowed, std::string* err) {
  // Only valued flags are checked here; switches are not in `named`, so they pass whatever the
  // subcommand.
  for (const auto& [k, v] : f.named) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || k == a;
    if (!ok) {
      *err = "flag provided but not defined: " + k;
      return false;
    }
  }
  return true;
}

// Posts (or gets, with an empty body) to the server; returns the status and
// the parsed answer, or prints the failure and returns -1.
int AdminRequest(const AdminFlags& f, const std::string& method, const std::string& path, const std::string& body,
         Json* answer) {
  // The token check comes first, so a missing token fails before any connection is made.
  if (f.token.empty()) {
    std::fprintf(stderr, "vault-devserver: pass --admin-token or set %s\n", kAdminTokenEnv);
    return -1;
  }
  try {
    httplib::Client cli(f.server);
    if (!cli.is_valid()) {
      std::fprintf(stderr, "vault-devserver: cannot use the server URL %s\n", f.server.c_str());
      return -1;
    }
    // --insecure turns off server certificate verification for HTTPS URLs.
    if (f.insecure) cli.enable_server_certificate_verification(false);
    cli.set_connection_timeout(10, 0);
    cli.set_read_timeout(30, 0);
    httplib::Headers headers = {{"Authorization", "Bearer " + f.token}, {"Accept", "application/json"}};
    httplib::Result res = method == "GET" ? cli.Get(path.c_str(), headers)
                                          : cli.Post(path.c_str(), headers, body, "application/json");
    if (!res) {
      std::fprintf(stderr, "vault-devserver: %s %s: %s\n", method.c_str(), (f.server + path).c_str(),
                   httplib::to_string(res.error()).c_str());
      return -1;
    }
    *answer = Json::parse(res->body, nullptr, false);
    // Error answers are printed as "code (status): message", for example "invalid_owner (400):
    // ...". Without an "error" field only the status is printed.
    if (res->status < 200 || res->status > 299) {
      std::string code, message;
      if (answer->is_object()) {
        code = answer->value("error", "");
        message = answer->value("message", "");
      }
      if (code.empty()) {
        std::fprintf(stderr, "vault-devserver: the server returned %d\n", res->status);
      } else {
        std::fprintf(stderr, "vault-devserver: %s (%d): %s\n", code.c_str(), res->status, message.c_str());
      }
      return -1;
    }
    if (!answer->is_object()) {
      std::fprintf(stderr, "vault-devserver: the server's answer is not JSON\n");
      return -1;
    }
    // The status goes back to the caller so that OwnerAdd can tell 201 (created) from 200
    // (updated).
    return res->status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vault-devserver: %s\n", e.what());
    return -1;
  }
}

// Joins only the string entries with ", ". A value that is not an array gives an empty string.
std::string Join(const Json& list) {
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& s : list) {
    if (!s.is_string()) continue;
    out += (out.empty() ? "" : ", ") + s.get<std::string>();
  }
  return out;
}

// Exit code 2 marks a usage error, set apart from 1 for a failed request.
int Usage(const std::string& text) {
  std::fprintf(stderr, "usage: %s\n", text.c_str());
  return 2;
}

int OwnerAdd(const AdminFlags& f) {
  if (f.positional.size() != 1) return Usage("vault-devserver owner add NAME --subs SUBJECT[,SUBJECT...]");
  std::vector<std::string> subs;
  // Every --subs and --sub occurrence adds to the list. Each value splits at commas and is trimmed
  // of spaces, and empty pieces are dropped: "alice, bob" gives alice and bob, and " , x," gives
  // only x.
  for (const auto& [k, v] : f.named) {
    if (k != "--subs" && k != "--sub") continue;
    size_t start = 0;
    // The condition `start <= v.size()` still reads the empty last piece after a trailing comma;
    // the break on npos ends the loop.
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      std::string s = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      while (!s.empty() && s.front() == ' ') s.erase(0, 1);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      if (!s.empty()) subs.push_back(s);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  Json body{{"owner", f.positional[0]}, {"subs", subs}};
  Json answer;
  int status = AdminRequest(f, "POST", "/admin/owners", body.dump(), &answer);
  if (status < 0) return 1;
  std::string members = Join(answer["members"]);
  std::printf("%s the namespace %s; members: %s\n", status == 201 ? "created" : "updated",
              f.positional[0].c_str(), members.empty() ? "(none)" : members.c_str());
  return 0;
}

int OwnerList(const AdminFlags& f) {
  if (!f.positional.empty()) return Usage("vault-devserver owner list");
  Json answer;
  if (AdminRequest(f, "GET", "/admin/owners", "", &answer) < 0) return 1;
  const Json& owners = answer["owners"];
  if (!owners.is_array() || owners.empty()) {
    std::printf("no namespaces\n");
    return 0;
  }
  for (const auto& o : owners) {
    std::string members = Join(o.value("members", Json::array()));
    std::printf("%s  %s\n", o.value("owner", "").c_str(), members.empty() ? "(no members)" : members.c_str());
  }
  return 0;
}

// Approval needs a subject from --sub or --subject; denial sends only the user code.
int DeviceDecide(const AdminFlags& f, bool approve) {
  if (f.positional.size() != 1) {
    return Usage(approve ? "vault-devserver device approve USER_CODE --sub SUBJECT"
                         : "vault-devserver device deny USER_CODE");
  }
  std::string subject = Named(f, {"--sub", "--subject"});
  if (approve && subject.empty()) return Usage("vault-devserver device approve USER_CODE --sub SUBJECT");
  Json body{{"userCode", f.positional[0]}};
  if (approve) body["subject"] = subject;
  Json answer;
  if (AdminRequest(f, "POST", approve ? "/admin/device/approve" : "/admin/device/deny", body.dump(), &answer) < 0) return 1;
  if (approve) {
    std::printf("approved %s as %s\n", f.positional[0].c_str(), subject.c_str());
  } else {
    std::printf("denied %s\n", f.positional[0].c_str());
  }
  return 0;
}

int ServiceAccountAdd(const AdminFlags& f) {
  if (f.positional.size() != 1) {
    return Usage("vault-devserver service-account add CLIENT_ID [--secret SECRET] [--sub SUBJECT]");
  }
  Json body{{"clientId", f.positional[0]}};
  std::string secret = Named(f, {"--secret"});
  std::string subject = Named(f, {"--sub", "--subject"});
  // Empty values are left out of the body so that the server's own defaults apply.
  if (!secret.empty()) body["secret"] = secret;
  if (!subject.empty()) body["subject"] = subject;
  Json answer;
  if (AdminRequest(f, "POST", "/admin/service-accounts", body.dump(), &answer) < 0) return 1;
  std::printf("client id      %s\nclient secret  %s\nsubject        %s\n", answer.value("clientId", "").c_str(),
              answer.value("clientSecret", "").c_str(), answer.value("subject", "").c_str());
  return 0;
}

int TokensExpire(const AdminFlags& f) {
  if (f.positional.size() != 1) return Usage("vault-devserver tokens expire SUBJECT [--include-refresh]");
  // includeRefresh is always sent, as false when the switch is absent.
  Json body{{"subject", f.positional[0]}, {"includeRefresh", HasSwitch(f, "--include-refresh")}};
  Json answer;
  if (AdminRequest(f, "POST", "/admin/tokens/expire", body.dump(), &answer) < 0) return 1;
  std::printf("expired %lld token(s) of %s\n", static_cast<long long>(answer.value("expired", 0LL)),
              f.positional[0].c_str());
  return 0;
}

}  // namespace

bool IsAdminCommand(const std::string& word) {
  return word == "owner" || word == "device" || word == "service-account" || word == "tokens";
}

// args[0] and args[1] are the two command words, and flags are parsed from index 2 on. A bad flag
// or an unknown pair of words exits 2 before any request is made.
int RunAdminCommand(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fputs(ServeUsage().c_str(), stderr);
    return 2;
  }
  AdminFlags f;
  std::string err;
  if (!ParseAdminFlags(args, 2, &f, &err)) {
    std::fprintf(stderr, "vault-devserver: %s\n", err.c_str());
    return 2;
  }
  const std::string& a = args[0];
  const std::string& b = args[1];
  auto only = [&](std::initializer_list<const char*> allowed) {
    if (OnlyFlags(f, allowed, &err)) return true;
    std::fprintf(stderr, "vault-devserver: %s\n", err.c_str());
    return false;
  };
  if (a == "owner" && b == "add") return only({"--subs", "--sub"}) ? OwnerAdd(f) : 2;
  if (a == "owner" && b == "list") return only({}) ? OwnerList(f) : 2;
  if (a == "device" && b == "approve") return only({"--sub", "--subject"}) ? DeviceDecide(f, true) : 2;
  if (a == "device" && b == "deny") return only({}) ? DeviceDecide(f, false) : 2;
  if (a == "service-account" && b == "add") {
    return only({"--secret", "--sub", "--subject"}) ? ServiceAccountAdd(f) : 2;
  }
  if (a == "tokens" && b == "expire") return only({}) ? TokensExpire(f) : 2;
  std::fprintf(stderr, "vault-devserver: unknown command %s %s\n\n%s", a.c_str(), b.c_str(), ServeUsage().c_str());
  return 2;
}

}  // namespace vault::devserver
