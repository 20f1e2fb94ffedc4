/*
 * Defines the generic JSON entry points declared in types.h and instantiates them for each
 * interface type. Encoding and decoding run the same per-type Fields routine: once with an Encoder
 * whose Finish yields the text, and once with a Decoder that DecodeObject hands to the callback to
 * fill `out`. The type's member list therefore lives in one place for both directions. The
 * explicit instantiations at the end are what let other files link against the header's
 * declarations, so a type left off that list fails at link time.
 */
#include "api/types.h"

#include "api/codec.h"

namespace vault::api {

template <class T>
base::Result<std::string> EncodeJSON(const T& value) {
  // TypeName is given a pointer to the value's type, and the same call shape is used for decoding.
  Encoder e(TypeName(&value));
  Fields(e, const_cast<T&>(value));  // the encoder only reads
  return e.Finish();
}

template <class T>
base::Error DecodeJSON(std::string_view text, T* out) {
  return DecodeObject(text, TypeName(out), [&](Decoder& d) { Fields(d, *out); });
}

// Each use emits explicit instantiation definitions of both templates for one type.
#define VAULT_API_JSON_TYPE(T)                                      \
  template base::Result<std::string> EncodeJSON<T>(const T& value); \
  template base::Error DecodeJSON<T>(std::string_view text, T * out);

VAULT_API_JSON_TYPE(Vault)
VAULT_API_JSON_TYPE(Item)
VAULT_API_JSON_TYPE(ItemState)
VAULT_API_JSON_TYPE(VersionInfo)
VAULT_API_JSON_TYPE(InviteField)
VAULT_API_JSON_TYPE(InviteProof)
VAULT_API_JSON_TYPE(NewInvite)
VAULT_API_JSON_TYPE(Invite)
VAULT_API_JSON_TYPE(InviteChallenge)
VAULT_API_JSON_TYPE(InviteOpened)
VAULT_API_JSON_TYPE(InviteSubmitted)
VAULT_API_JSON_TYPE(NewAgent)
VAULT_API_JSON_TYPE(Agent)
VAULT_API_JSON_TYPE(AgentEnrollment)
VAULT_API_JSON_TYPE(AgentClaim)
VAULT_API_JSON_TYPE(AgentClaimed)
VAULT_API_JSON_TYPE(NewAccessPolicy)
VAULT_API_JSON_TYPE(AccessPolicy)
VAULT_API_JSON_TYPE(Grant)
VAULT_API_JSON_TYPE(AccessRequest)
VAULT_API_JSON_TYPE(AccessResult)
VAULT_API_JSON_TYPE(NewWebhook)
VAULT_API_JSON_TYPE(Webhook)
VAULT_API_JSON_TYPE(Delivery)
VAULT_API_JSON_TYPE(AuditHead)
VAULT_API_JSON_TYPE(AuditEntry)
VAULT_API_JSON_TYPE(AuditVerification)

#undef VAULT_API_JSON_TYPE

}  // namespace vault::api
