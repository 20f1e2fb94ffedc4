// Invites, deposits, agents, policies and access: present in the route
// table so that clients get a clear answer, but not given behaviour yet.
#include "server.h"

namespace vault::devserver {

namespace {

Handler NotImplemented(const std::string& what) {
  return [what](Call&) {
    Fail(501, "not_implemented", what + " are not implemented by this development server yet");
  };
}

}  // namespace

void AddUnimplementedRoutes(Router& r) {
  const std::string o = "/api/owners/{owner}";
  const std::string p = o + "/vaults/{vault}/items/{item}";
  auto invites = NotImplemented("invites");
  r.Add("PUT", p + "/invites/{invite}", Access::kOwner, invites);
  r.Add("GET", p + "/invites", Access::kOwner, invites);
  r.Add("POST", p + "/invites/{invite}/revoke", Access::kOwner, invites);
  // A depositor has no account: these take no bearer token.
  auto deposits = NotImplemented("deposits");
  r.Add("GET", "/api/invites/{invite}", Access::kPublic, deposits);
  r.Add("POST", "/api/invites/{invite}/open", Access::kPublic, deposits);
  r.Add("POST", "/api/invites/{invite}/submit", Access::kPublic, deposits);
  auto agents = NotImplemented("agents");
  r.Add("POST", o + "/agents", Access::kOwner, agents);
  r.Add("GET", o + "/agents", Access::kOwner, agents);
  r.Add("GET", o + "/agents/{agent}", Access::kOwner, agents);
  r.Add("POST", o + "/agents/{agent}/activate", Access::kOwner, agents);
  r.Add("POST", o + "/agents/{agent}/revoke", Access::kOwner, agents);
  r.Add("GET", o + "/agents/{agent}/grants", Access::kOwner, agents);
  // Claimed with the one-shot enrolment token, not a sign-in.
  r.Add("POST", "/api/agents/claim", Access::kPublic, agents);
  auto policies = NotImplemented("agent policies");
  r.Add("PUT", p + "/policies/{agent}", Access::kOwner, policies);
  r.Add("GET", p + "/policies", Access::kOwner, policies);
  r.Add("DELETE", p + "/policies/{agent}", Access::kOwner, policies);
  r.Add("POST", p + "/access", Access::kOwner, NotImplemented("agent access requests"));
}

}  // namespace vault::devserver
