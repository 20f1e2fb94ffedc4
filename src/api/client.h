// Client: the vault server's JSON-over-HTTPS interface, one method per
// endpoint. Every request goes through doWithHeaders, which adds the
// bearer token and (on agent hosts) the request proof, and turns any answer
// outside 200-299 into an api::Error. Nothing is retried or cached.
#ifndef VAULT_API_CLIENT_H_
#define VAULT_API_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "api/types.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace vault::api {

// The error of an answer whose status is not 2xx. Find it in a chain with
// AsAPIError (or base::find<api::Error>) and look at Status.
struct Error {
  int Status = 0;
  std::string Code;     // "error"
  std::string Message;  // "message"
  std::string Hint;     // the client's sign-in hint, set only for 401

  // "code (status): message", or "server returned status" without a
  // code; then two newlines and the hint when there is one.
  std::string Text() const;
};

// The api::Error in err's chain, or nullptr.
const Error* AsAPIError(const base::Error& err);
// True when err's chain holds an api::Error with this status.
bool HasStatus(const base::Error& err, int status);

// An owner-scoped path built with an empty owner; nothing was sent.
inline const base::Error ErrNoNamespace =
    base::Error::Sentinel("no namespace: run `vault login` and then `vault init`, or pass --owner");

// Computes the X-Vault-Agent-Proof of a request: method, the URL without
// its query, and the body (absent when there is none).
using SignFunc = std::function<base::Result<std::string>(
    const std::string& method, const std::string& url, const std::optional<std::string>& body)>;

class Client {
 public:
  std::string BaseURL;           // no trailing "/"
  std::shared_ptr<Http> HTTP;    // the transport of every request
  std::string Token;             // bearer token; empty sends none
  SignFunc Sign;                 // request proofs, on agent hosts only
  std::string UnauthorizedHint;  // attached to the error of every 401

  // The single request routine. `path` begins with "/" and may carry a
  // query; extra headers with an empty value are not sent; `body` is sent
  // as given. Returns the body of a 2xx answer (possibly empty).
  base::Result<std::string> doWithHeaders(const base::Context& ctx, const std::string& method,
                                          const std::string& path, const Headers& headers,
                                          const std::optional<std::string>& body) const;

  // Methods that decode an answer return the decoding error when it does
  // not decode; "raw" methods return the answer byte for byte.

  // Namespaces.
  base::Result<base::Json> Health(const base::Context& ctx) const;  // a JSON object
  base::Result<std::vector<std::string>> ListOwners(const base::Context& ctx) const;
  base::Error ClaimOwner(const base::Context& ctx, const std::string& owner) const;

  // Vaults and items.
  base::Result<std::vector<Vault>> ListVaults(const base::Context& ctx,
                                              const std::string& owner) const;
  base::Result<Vault> CreateVault(const base::Context& ctx, const std::string& owner,
                                  const std::string& name) const;
  base::Result<std::vector<Item>> ListItems(const base::Context& ctx, const std::string& owner,
                                            const std::string& vault) const;
  // `sealed` is raw JSON; when empty only the name is sent.
  base::Result<Item> CreateItem(const base::Context& ctx, const std::string& owner,
                                const std::string& vault, const std::string& name,
                                const RawJSON& sealed) const;
  base::Result<Item> GetItem(const base::Context& ctx, const std::string& owner,
                             const std::string& vault, const std::string& item) const;
  base::Error PutItemSealed(const base::Context& ctx, const std::string& owner,
                            const std::string& vault, const std::string& item,
                            const std::string& body) const;
  base::Result<Item> DeleteItem(const base::Context& ctx, const std::string& owner,
                                const std::string& vault, const std::string& item) const;
  base::Result<Item> RestoreItem(const base::Context& ctx, const std::string& owner,
                                 const std::string& vault, const std::string& item) const;
  base::Result<api::ItemState> ItemState(const base::Context& ctx, const std::string& owner,
                                         const std::string& vault, const std::string& item) const;

  // Keyholders, holder identities and keyrings. Records are sent as given.
  base::Error PutKeyholder(const base::Context& ctx, const std::string& owner,
                           const std::string& keyholder, const std::string& record) const;
  base::Result<std::string> GetKeyholder(const base::Context& ctx, const std::string& owner,
                                         const std::string& keyholder) const;  // raw
  base::Result<std::vector<RawJSON>> ListKeyholders(const base::Context& ctx,
                                                    const std::string& owner) const;
  base::Error PutKeyringEntry(const base::Context& ctx, const std::string& owner,
                              const std::string& holder, const std::string& entry,
                              const std::string& record) const;
  base::Result<std::string> GetKeyringEntry(const base::Context& ctx, const std::string& owner,
                                            const std::string& holder,
                                            const std::string& entry) const;  // raw
  base::Error PutIdentity(const base::Context& ctx, const std::string& owner,
                          const std::string& holder, const std::string& record) const;
  base::Result<std::string> GetIdentity(const base::Context& ctx, const std::string& owner,
                                        const std::string& holder) const;  // raw

  // Grants, manifests, versions, revocations and purges.
  base::Error PutGrant(const base::Context& ctx, const std::string& owner, const std::string& vault,
                       const std::string& item, const std::string& keyholder,
                       const std::string& record) const;
  base::Result<std::string> GetGrant(const base::Context& ctx, const std::string& owner,
                                     const std::string& vault, const std::string& item,
                                     const std::string& keyholder) const;  // raw
  base::Error DeleteGrant(const base::Context& ctx, const std::string& owner,
                          const std::string& vault, const std::string& item,
                          const std::string& keyholder) const;
  // The sequence number the server assigned.
  base::Result<int64_t> AppendManifest(const base::Context& ctx, const std::string& owner,
                                       const std::string& vault, const std::string& item,
                                       const std::string& record) const;
  // Signed manifest records in the order served.
  base::Result<std::vector<RawJSON>> ManifestChain(const base::Context& ctx,
                                                   const std::string& owner,
                                                   const std::string& vault,
                                                   const std::string& item) const;
  base::Result<VersionInfo> AppendVersion(const base::Context& ctx, const std::string& owner,
                                          const std::string& vault, const std::string& item,
                                          const std::string& record) const;
  base::Result<std::vector<VersionInfo>> ListVersions(const base::Context& ctx,
                                                      const std::string& owner,
                                                      const std::string& vault,
                                                      const std::string& item) const;
  base::Result<std::string> GetVersion(const base::Context& ctx, const std::string& owner,
                                       const std::string& vault, const std::string& item,
                                       const std::string& version) const;  // raw
  base::Error PutRevocation(const base::Context& ctx, const std::string& owner,
                            const std::string& vault, const std::string& item,
                            const std::string& keyholder, const std::string& record) const;
  // The ids of the purged versions.
  base::Result<std::vector<std::string>> PurgeVersions(const base::Context& ctx,
                                                       const std::string& owner,
                                                       const std::string& vault,
                                                       const std::string& item,
                                                       const std::string& record) const;

  // Invites. The last three need no account.
  base::Result<Invite> PutInvite(const base::Context& ctx, const std::string& owner,
                                 const std::string& vault, const std::string& item,
                                 const std::string& invite, const NewInvite& ni) const;
  base::Result<std::vector<Invite>> ListInvites(const base::Context& ctx, const std::string& owner,
                                                const std::string& vault,
                                                const std::string& item) const;
  base::Result<Invite> RevokeInvite(const base::Context& ctx, const std::string& owner,
                                    const std::string& vault, const std::string& item,
                                    const std::string& invite) const;
  base::Result<api::InviteChallenge> InviteChallenge(const base::Context& ctx,
                                                     const std::string& invite) const;
  base::Result<InviteOpened> InviteOpen(const base::Context& ctx, const std::string& invite,
                                        const std::string& nonce, const std::string& sig) const;
  // `version` is raw JSON (a signed version record); an empty
  // `idempotencyKey` sends no Idempotency-Key header.
  base::Result<InviteSubmitted> InviteSubmit(const base::Context& ctx, const std::string& invite,
                                             const std::string& ticket,
                                             const std::string& idempotencyKey,
                                             const RawJSON& version) const;

  // Agents, policies and access.
  base::Result<AgentEnrollment> CreateAgent(const base::Context& ctx, const std::string& owner,
                                            const std::string& name, const std::string& kind,
                                            const std::string& hostLabel,
                                            const std::string& subject) const;
  base::Result<std::vector<Agent>> ListAgents(const base::Context& ctx,
                                              const std::string& owner) const;
  base::Result<Agent> GetAgent(const base::Context& ctx, const std::string& owner,
                               const std::string& agent) const;
  base::Result<Agent> ActivateAgent(const base::Context& ctx, const std::string& owner,
                                    const std::string& agent) const;
  base::Result<Agent> RevokeAgent(const base::Context& ctx, const std::string& owner,
                                  const std::string& agent, const std::string& note) const;
  base::Result<std::vector<Grant>> AgentGrants(const base::Context& ctx, const std::string& owner,
                                               const std::string& agent) const;
  // Authenticates with the one-shot enrolment token in place of Token for
  // this one request; Token is put back afterwards on every path.
  base::Result<AgentClaimed> ClaimAgent(
      const base::Context& ctx, const std::string& enrollmentToken, const std::string& encPublicKey,
      const std::string& sigPublicKey, const std::string& hostFingerprint,
      const std::string& hostLabel, const std::string& protection, const std::string& proof);
  base::Result<AccessPolicy> PutAccessPolicy(const base::Context& ctx, const std::string& owner,
                                             const std::string& vault, const std::string& item,
                                             const std::string& agent,
                                             const NewAccessPolicy& policy) const;
  base::Result<std::vector<AccessPolicy>> ListAccessPolicies(const base::Context& ctx,
                                                             const std::string& owner,
                                                             const std::string& vault,
                                                             const std::string& item) const;
  // An empty note sends no query.
  base::Result<AccessPolicy> RevokeAccessPolicy(const base::Context& ctx, const std::string& owner,
                                                const std::string& vault, const std::string& item,
                                                const std::string& agent,
                                                const std::string& note) const;
  // `body` is an encoded AccessRequest, sent as given. An empty `proof`
  // leaves the proof to Sign. The result is Pending when the answer has a
  // requestId and no shareB.
  base::Result<AccessResult> Access(const base::Context& ctx, const std::string& owner,
                                    const std::string& vault, const std::string& item,
                                    const std::string& body, const std::string& proof) const;

  // Webhooks.
  base::Result<std::vector<Webhook>> ListWebhooks(const base::Context& ctx,
                                                  const std::string& owner) const;
  base::Result<Webhook> CreateWebhook(const base::Context& ctx, const std::string& owner,
                                      const std::string& url, const std::string& label,
                                      const std::vector<std::string>& events) const;
  base::Error DeleteWebhook(const base::Context& ctx, const std::string& owner,
                            const std::string& hook) const;
  base::Result<std::string> TestWebhook(const base::Context& ctx, const std::string& owner,
                                        const std::string& hook) const;
  base::Result<Webhook> EnableWebhook(const base::Context& ctx, const std::string& owner,
                                      const std::string& hook) const;
  // A limit below 1 sends no query (the server's default).
  base::Result<std::vector<Delivery>> ListDeliveries(const base::Context& ctx,
                                                     const std::string& owner,
                                                     const std::string& hook, int64_t limit) const;

  // Audit log.
  base::Result<api::AuditHead> AuditHead(const base::Context& ctx, const std::string& owner) const;
  // "from" is sent when not 0, "limit" when above 0.
  base::Result<std::vector<AuditEntry>> ReadAuditFrom(const base::Context& ctx,
                                                      const std::string& owner, uint64_t from,
                                                      int64_t limit) const;
  base::Result<AuditVerification> VerifyAudit(const base::Context& ctx,
                                              const std::string& owner) const;
  base::Result<api::AuditHead> ExportAuditHead(const base::Context& ctx,
                                               const std::string& owner) const;
};

// A client for `baseURL` (trailing "/" trimmed) with the standard transport.
Client NewClient(const std::string& baseURL);

}  // namespace vault::api

#endif  // VAULT_API_CLIENT_H_
