// The one place that lists each JSON type's members (Fields), and the
// encoder and lenient decoder that walk those lists. Internal to the api
// package.
#ifndef VAULT_API_CODEC_H_
#define VAULT_API_CODEC_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/raw_json.h"
#include "api/types.h"
#include "base/error.h"
#include "base/json.h"

namespace vault::api {

// The Encoder skips a member marked kOmit when its value is empty, zero or false. The Decoder
// takes the flag only so that one Fields list can drive both directions, and it ignores it.
enum Omit { kKeep = 0, kOmit = 1 };

// Writes one JSON object, member by member.
class Encoder {
 public:
  // `type` appears only in error messages. The pointer is stored and not copied, so it must
  // outlive the Encoder; string literals and TypeName results both do.
  explicit Encoder(const char* type) : type_(type) {}

  // Key writes the separator and the quoted name before the value. A skipped member therefore
  // leaves no stray comma. For example, Str("a","x") followed by Str("b","",kOmit) leaves {"a":"x"
  // so far.
  void Str(const char* key, const std::string& v, Omit o = kKeep) {
    if (o && v.empty()) return;
    Key(key);
    out_ += QuoteJSON(v);
  }
  // With kKeep a zero is still written, as "n":0. With kOmit nothing at all is written.
  void Int(const char* key, const int64_t& v, Omit o = kKeep) {
    if (o && v == 0) return;
    Key(key);
    out_ += std::to_string(v);
  }
  void Uint(const char* key, const uint64_t& v, Omit o = kKeep) {
    if (o && v == 0) return;
    Key(key);
    out_ += std::to_string(v);
  }
  void Bool(const char* key, const bool& v, Omit o = kKeep) {
    if (o && !v) return;
    Key(key);
    out_ += v ? "true" : "false";
  }
  // With kKeep an empty raw value is written as null. A non-empty value that fails ValidJSON is
  // also written as null, so the text stays well-formed, and the failure is kept for Finish. Valid
  // text is compacted, not copied as it stands.
  void Raw(const char* key, const RawJSON& v, Omit o = kKeep) {
    if (o && v.empty()) return;
    Key(key);
    if (v.empty()) {
      out_ += "null";
    } else if (!ValidJSON(v)) {
      // Only the first failure is kept, so Finish reports the earliest bad member, e.g. "json:
      // invalid raw value for Item.sealed".
      if (!err_)
        err_ = base::Error::New(std::string("json: invalid raw value for ") + type_ + "." + key);
      out_ += "null";
    } else {
      out_ += CompactRaw(v);
    }
  }
  // An empty list with kKeep becomes null, not []. Each element is quoted on its own and joined
  // with commas.
  void Strs(const char* key, const std::vector<std::string>& v, Omit o = kKeep) {
    if (o && v.empty()) return;
    Key(key);
    if (v.empty()) {
      out_ += "null";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < v.size(); i++) {
      if (i) out_ += ',';
      out_ += QuoteJSON(v[i]);
    }
    out_ += ']';
  }
  // A member holding any JSON object; omitted when null or empty.
  void Object(const char* key, const base::Json& v, Omit o = kKeep) {
    // With kKeep the value goes through base::Compact whatever it holds.
    if (o && (v.is_null() || v.empty())) return;
    Key(key);
    out_ += base::Compact(v);
  }
  // Struct has no Omit: the member is always written, as a nested object built by Nested from that
  // type's Fields list.
  template <class T>
  void Struct(const char* key, const T& v) {
    Key(key);
    out_ += Nested(v);
  }
  // Same empty and null rule as Strs. Each element becomes a full nested object. An element that
  // fails to encode is written as null, and its error is kept.
  template <class T>
  void List(const char* key, const std::vector<T>& v, Omit o = kKeep) {
    if (o && v.empty()) return;
    Key(key);
    if (v.empty()) {
      out_ += "null";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < v.size(); i++) {
      if (i) out_ += ',';
      out_ += Nested(v[i]);
    }
    out_ += ']';
  }

  // The finished object, or the first problem met.
  base::Result<std::string> Finish() {
    // A stored error wins over any partial output. If open_ is still false, no member was written,
    // so "{}" is returned instead of a lone "}". After Str("name","v") alone, out_ is {"name":"v"
    // and the result is {"name":"v"}.
    if (err_) return err_;
    return open_ ? out_ + "}" : std::string("{}");
  }

  // Escaping is done by wrapping the text in base::Json and compacting it. Key uses the same
  // routine for member names.
  static std::string QuoteJSON(const std::string& s) { return base::Compact(base::Json(s)); }

 private:
  template <class T>
  std::string Nested(const T& v);

  // The first call opens the object with '{', and later calls separate with ','. Finish reads the
  // open_ flag set here.
  void Key(const char* key) {
    out_ += open_ ? ',' : '{';
    open_ = true;
    out_ += QuoteJSON(key);
    out_ += ':';
  }

  const char* type_;
  // The object written so far, always without its closing brace.
  std::string out_;
  bool open_ = false;
  // The first error met. It is empty while nothing has gone wrong.
  base::Error err_;
};

// Reads one JSON object leniently. `text` is the object's own text, for
// members kept raw.
class Decoder {
 public:
  // j_ is a reference and text_ a view, so the parsed Json and the source text must both outlive
  // the Decoder. DecodeObject keeps both alive for the whole fill.
  Decoder(const base::Json& j, std::string_view text, const char* type)
      : j_(j), text_(text), type_(type) {}

  // These three hand the work to base::Read* and keep only the first error that comes back. The
  // Omit argument is ignored.
  void Str(const char* key, std::string& v, Omit = kKeep) { Note(base::ReadString(j_, key, &v)); }
  void Int(const char* key, int64_t& v, Omit = kKeep) { Note(base::ReadInt(j_, key, &v)); }
  void Bool(const char* key, bool& v, Omit = kKeep) { Note(base::ReadBool(j_, key, &v)); }
  // An absent or null member leaves v untouched. Anything the Json does not hold as an unsigned
  // number is reported through Wrong, and v keeps its old value.
  void Uint(const char* key, uint64_t& v, Omit = kKeep) {
    const base::Json* m = Present(key);
    if (!m) return;
    if (m->is_number_unsigned()) {
      v = m->get<uint64_t>();
    } else {
      Wrong(key, *m, "an unsigned integer");
    }
  }
  void Raw(const char* key, RawJSON& v, Omit = kKeep) {
    // The value is cut from the object's source text and not from the parsed tree, so its bytes
    // come back exactly as sent. If RawMember finds nothing, v keeps its value.
    if (auto r = RawMember(text_, key)) v.assign(r->data(), r->size());
  }
  void Strs(const char* key, std::vector<std::string>& v, Omit = kKeep) {
    const base::Json* m = Present(key);
    if (!m) {
      // Member finds the key even when its value is null, while Present treats null as absent. So
      // v is cleared only for an explicit "key":null. An absent key leaves v as it was.
      if (base::Member(j_, key)) v.clear();  // null
      return;
    }
    if (!m->is_array()) return Wrong(key, *m, "an array");
    // v is cleared before filling, so decoding replaces the list and never appends to it.
    v.clear();
    for (const auto& e : *m) {
      if (e.is_string()) {
        v.push_back(e.get<std::string>());
      } else {
        // Null elements become empty strings without an error. Other non-strings are reported but
        // still take a slot, so the indices line up: ["a",null,1] gives "a", "", "" and one error.
        if (!e.is_null()) Wrong(key, e, "an array of strings");
        v.emplace_back();
      }
    }
  }
  void Object(const char* key, base::Json& v, Omit = kKeep) {
    const base::Json* m = Present(key);
    if (!m) return;
    // A member that is not an object is reported, and v keeps its old content.
    if (!m->is_object()) return Wrong(key, *m, "an object");
    v = *m;
  }
  template <class T>
  void Struct(const char* key, T& v) {
    const base::Json* m = Present(key);
    if (!m) return;
    if (!m->is_object()) return Wrong(key, *m, "an object");
    // The sub-decoder gets the member's own source text, so nested Raw members are read from the
    // right bytes. If RawMember finds nothing, it gets an empty text.
    auto text = RawMember(text_, key);
    Decoder sub(*m, text.value_or(std::string_view()), TypeName(&v));
    Fields(sub, v);
    // Errors from the nested object are merged through Note, so the first error anywhere in the
    // tree is the one kept.
    Note(sub.err());
  }
  template <class T>
  void List(const char* key, std::vector<T>& v, Omit = kKeep) {
    const base::Json* m = Present(key);
    if (!m) {
      // Explicit null clears the list and an absent key leaves it alone, as in Strs.
      if (base::Member(j_, key)) v.clear();  // null
      return;
    }
    if (!m->is_array()) return Wrong(key, *m, "an array");
    // The member's source text is split into per-element texts, which are matched to the parsed
    // elements by index. An index past the split texts gets an empty text.
    auto texts = RawElements(RawMember(text_, key).value_or(std::string_view()));
    v.clear();
    for (size_t i = 0; i < m->size(); i++) {
      // item is value-initialised each time. A null or non-object element is still pushed as a
      // default T, so v always has as many entries as the array.
      T item{};
      const base::Json& e = (*m)[i];
      if (e.is_object()) {
        Decoder sub(e, i < texts.size() ? texts[i] : std::string_view(), TypeName(&item));
        Fields(sub, item);
        Note(sub.err());
      } else if (!e.is_null()) {
        Wrong(key, e, "an array of objects");
      }
      v.push_back(std::move(item));
    }
  }
  // An array of raw JSON values, each kept byte for byte.
  void RawList(const char* key, std::vector<RawJSON>& v) {
    // Unlike List, an explicit null leaves v unchanged. The elements come from the split source
    // text and not the parsed array, so v's length follows RawElements.
    const base::Json* m = Present(key);
    if (!m) return;
    if (!m->is_array()) return Wrong(key, *m, "an array");
    v.clear();
    for (auto e : RawElements(RawMember(text_, key).value_or(std::string_view()))) {
      v.emplace_back(e);
    }
  }

  const base::Error& err() const { return err_; }

 private:
  // Null is treated the same as absent, so callers handle both cases with one check.
  const base::Json* Present(const char* key) const {
    const base::Json* m = base::Member(j_, key);
    return (m && !m->is_null()) ? m : nullptr;
  }
  void Note(const base::Error& e) {
    // Only the earliest error is kept. Decoding goes on after it, which is what makes the decoder
    // lenient.
    if (e && !err_) err_ = e;
  }
  void Wrong(const char* key, const base::Json& m, const char* want) {
    // This yields messages of the form: member "seq" of AuditHead is <kind>, not an unsigned
    // integer.
    Note(base::Error::New(std::string("json: member \"") + key + "\" of " + type_ + " is " +
                          m.type_name() + ", not " + want));
  }

  // Borrowed, not owned. See the constructor.
  const base::Json& j_;
  std::string_view text_;
  const char* type_;
  base::Error err_;
};

// Decodes the object `text` with `fill(Decoder&)`. A body that is not JSON
// fails; null decodes nothing; anything but an object is a type error.
template <class F>
base::Error DecodeObject(std::string_view text, const char* type, F&& fill) {
  // Text that does not parse returns the parser's error. A top-level null returns no error and
  // fills nothing, so the caller keeps its defaults. Any other non-object gives "json: cannot
  // decode <kind> into <type>". Member errors do not stop the fill, so the target may be partly
  // filled when an error comes back.
  auto j = base::ParseJson(text);
  if (!j.ok()) return j.err();
  if (j->is_null()) return base::Error();
  if (!j->is_object()) {
    return base::Error::New(std::string("json: cannot decode ") + j->type_name() + " into " + type);
  }
  Decoder d(*j, text, type);
  fill(d);
  return d.err();
}

// Member lists. Each names the type's members in declared order.

template <class V>
void Fields(V& v, Vault& x) {
  // Each Fields list runs with an Encoder to write x or with a Decoder to fill it, so one list
  // keeps both directions in step. The call order is the order in which members appear in encoded
  // output.
  v.Str("id", x.ID);
  v.Str("name", x.Name);
  v.Str("createdAt", x.CreatedAt);
}
// The overload is chosen by the static type of the pointer. Only that type matters; nothing is
// read through the pointer.
inline const char* TypeName(const Vault*) { return "Vault"; }

template <class V>
void Fields(V& v, Item& x) {
  v.Str("id", x.ID);
  v.Str("vaultId", x.VaultID);
  v.Str("name", x.Name);
  // When present, sealed must be valid JSON, or encoding the Item fails.
  v.Raw("sealed", x.Sealed, kOmit);
  v.Str("createdAt", x.CreatedAt);
  v.Str("deletedAt", x.DeletedAt, kOmit);
}
inline const char* TypeName(const Item*) { return "Item"; }

template <class V>
void Fields(V& v, ItemState& x) {
  v.Int("generation", x.Generation);
  v.Int("revocations", x.Revocations);
  v.Bool("rotationRequired", x.RotationRequired);
}
inline const char* TypeName(const ItemState*) { return "ItemState"; }

template <class V>
void Fields(V& v, VersionInfo& x) {
  v.Str("versionId", x.VersionID);
  v.Str("storedAt", x.StoredAt);
  v.Int("bytes", x.Bytes);
  v.Bool("purged", x.Purged, kOmit);
  v.Str("purgeId", x.PurgeID, kOmit);
  v.Str("purgedAt", x.PurgedAt, kOmit);
}
inline const char* TypeName(const VersionInfo*) { return "VersionInfo"; }

template <class V>
void Fields(V& v, InviteField& x) {
  v.Str("key", x.Key);
  v.Str("label", x.Label);
  v.Str("type", x.Type);
  v.Bool("required", x.Required);
}
inline const char* TypeName(const InviteField*) { return "InviteField"; }

template <class V>
void Fields(V& v, InviteProof& x) {
  v.Str("alg", x.Alg);
  v.Str("publicKey", x.PublicKey);
}
inline const char* TypeName(const InviteProof*) { return "InviteProof"; }

template <class V>
void Fields(V& v, NewInvite& x) {
  v.Str("recipient", x.Recipient);
  v.Str("keyId", x.KeyID);
  v.Str("fingerprint", x.Fingerprint);
  v.Str("title", x.Title);
  v.Str("prompt", x.Prompt);
  // Under NewInvite an empty schema is written as null. Under Invite, with kOmit, it is left out.
  v.List("schema", x.Schema);
  // The proof is always written as an object, even when all its members are empty.
  v.Struct("proof", x.Proof);
  v.Int("maxUses", x.MaxUses);
  v.Str("expiresAt", x.ExpiresAt);
}
inline const char* TypeName(const NewInvite*) { return "NewInvite"; }

template <class V>
void Fields(V& v, Invite& x) {
  v.Str("id", x.ID);
  v.Str("itemId", x.ItemID);
  v.Str("vaultId", x.VaultID);
  v.Str("recipient", x.Recipient);
  v.Str("keyId", x.KeyID);
  v.Str("fingerprint", x.Fingerprint);
  v.Str("title", x.Title, kOmit);
  v.Str("prompt", x.Prompt, kOmit);
  v.List("schema", x.Schema, kOmit);
  v.Struct("proof", x.Proof);
  v.Int("maxUses", x.MaxUses);
  v.Int("usesLeft", x.UsesLeft);
  v.Str("status", x.Status);
  v.Str("delivery", x.Delivery);
  v.Str("createdAt", x.CreatedAt);
  v.Str("expiresAt", x.ExpiresAt);
}
inline const char* TypeName(const Invite*) { return "Invite"; }

template <class V>
void Fields(V& v, InviteChallenge& x) {
  v.Str("inviteId", x.InviteID);
  v.Str("alg", x.Alg);
  v.Str("nonce", x.Nonce);
  v.Int("expiresIn", x.ExpiresIn);
}
inline const char* TypeName(const InviteChallenge*) { return "InviteChallenge"; }

template <class V>
void Fields(V& v, InviteOpened& x) {
  v.Str("inviteId", x.InviteID);
  v.Str("itemId", x.ItemID);
  v.Str("title", x.Title);
  v.Str("prompt", x.Prompt);
  v.List("schema", x.Schema);
  v.Str("recipient", x.Recipient);
  v.Str("keyId", x.KeyID);
  v.Str("fingerprint", x.Fingerprint);
  v.Int("maxBytes", x.MaxBytes);
  v.Int("usesLeft", x.UsesLeft);
  v.Str("ticket", x.Ticket);
}
inline const char* TypeName(const InviteOpened*) { return "InviteOpened"; }

template <class V>
void Fields(V& v, InviteSubmitted& x) {
  v.Str("versionId", x.VersionID);
  v.Str("status", x.Status);
  v.Int("usesLeft", x.UsesLeft);
}
inline const char* TypeName(const InviteSubmitted*) { return "InviteSubmitted"; }

template <class V>
void Fields(V& v, NewAgent& x) {
  v.Str("name", x.Name);
  v.Str("kind", x.Kind, kOmit);
  v.Str("hostLabel", x.HostLabel, kOmit);
  v.Str("subjectSub", x.SubjectSub, kOmit);
}
inline const char* TypeName(const NewAgent*) { return "NewAgent"; }

template <class V>
void Fields(V& v, Agent& x) {
  v.Str("id", x.ID);
  v.Str("name", x.Name);
  v.Str("kind", x.Kind);
  v.Str("status", x.Status);
  v.Str("hostLabel", x.HostLabel, kOmit);
  v.Str("subjectSub", x.SubjectSub, kOmit);
  v.Str("encPublicKey", x.EncPublicKey, kOmit);
  v.Str("sigPublicKey", x.SigPublicKey, kOmit);
  v.Str("fingerprint", x.Fingerprint, kOmit);
  v.Str("hostFingerprint", x.HostFingerprint, kOmit);
  v.Str("protection", x.Protection, kOmit);
  v.Str("expiresAt", x.ExpiresAt, kOmit);
  v.Str("createdAt", x.CreatedAt);
  v.Str("claimedAt", x.ClaimedAt, kOmit);
  v.Str("activatedAt", x.ActivatedAt, kOmit);
  v.Str("revokedAt", x.RevokedAt, kOmit);
  v.Str("lastSeenAt", x.LastSeenAt, kOmit);
}
inline const char* TypeName(const Agent*) { return "Agent"; }

template <class V>
void Fields(V& v, AgentEnrollment& x) {
  v.Struct("agent", x.Agent);
  v.Str("enrollmentToken", x.Token);
}
inline const char* TypeName(const AgentEnrollment*) { return "AgentEnrollment"; }

template <class V>
void Fields(V& v, AgentClaim& x) {
  v.Str("encPublicKey", x.EncPublicKey);
  v.Str("sigPublicKey", x.SigPublicKey);
  v.Str("hostFingerprint", x.HostFingerprint, kOmit);
  v.Str("hostLabel", x.HostLabel, kOmit);
  v.Str("protection", x.Protection, kOmit);
  v.Str("proof", x.Proof);
}
inline const char* TypeName(const AgentClaim*) { return "AgentClaim"; }

template <class V>
void Fields(V& v, AgentClaimed& x) {
  v.Str("agentId", x.AgentID);
  v.Str("owner", x.Owner);
  v.Str("status", x.Status);
  v.Str("fingerprint", x.Fingerprint);
}
inline const char* TypeName(const AgentClaimed*) { return "AgentClaimed"; }

template <class V>
void Fields(V& v, NewAccessPolicy& x) {
  v.Str("id", x.ID, kOmit);
  v.Strs("capabilities", x.Capabilities, kOmit);
  v.Str("purpose", x.Purpose);
  v.Str("notBefore", x.NotBefore, kOmit);
  v.Str("expiresAt", x.ExpiresAt);
  v.Int("maxUses", x.MaxUses, kOmit);
  v.Int("maxUsesPerHour", x.MaxUsesPerHour, kOmit);
  v.Str("consentMode", x.ConsentMode, kOmit);
  v.Strs("allowedHostFingerprints", x.AllowedHostFingerprints, kOmit);
  v.Bool("allowUnprotectedHost", x.AllowUnprotectedHost, kOmit);
  v.Str("shareB", x.ShareB);
  // wrap uses kKeep, so an empty wrap is sent as null. Non-empty text that is not valid JSON makes
  // encoding fail.
  v.Raw("wrap", x.Wrap);
}
inline const char* TypeName(const NewAccessPolicy*) { return "NewAccessPolicy"; }

template <class V>
void Fields(V& v, AccessPolicy& x) {
  v.Str("id", x.ID);
  v.Str("itemId", x.ItemID);
  v.Str("agentId", x.AgentID);
  v.Strs("capabilities", x.Capabilities);
  v.Str("purpose", x.Purpose);
  v.Str("expiresAt", x.ExpiresAt);
  v.Int("maxUses", x.MaxUses);
  v.Int("uses", x.Uses);
  v.Int("maxUsesPerHour", x.MaxUsesPerHour);
  v.Str("consentMode", x.ConsentMode);
  v.Str("consentScope", x.ConsentScope);
  v.Strs("allowedHostFingerprints", x.AllowedHostFingerprints, kOmit);
  v.Int("generation", x.Generation);
  v.Str("status", x.Status);
  v.Str("createdAt", x.CreatedAt);
  v.Str("lastUsedAt", x.LastUsedAt, kOmit);
}
inline const char* TypeName(const AccessPolicy*) { return "AccessPolicy"; }

template <class V>
void Fields(V& v, Grant& x) {
  v.Str("policyId", x.PolicyID);
  v.Str("vaultId", x.VaultID);
  v.Str("itemId", x.ItemID);
  v.Str("purpose", x.Purpose, kOmit);
  v.Strs("capabilities", x.Capabilities);
  v.Str("status", x.Status);
  v.Str("notBefore", x.NotBefore, kOmit);
  v.Str("expiresAt", x.ExpiresAt);
  v.Int("usesLeft", x.UsesLeft);
  v.Int("maxUses", x.MaxUses);
  // The PerHour member travels under the key maxUsesPerHour.
  v.Int("maxUsesPerHour", x.PerHour);
  v.Str("consentMode", x.ConsentMode);
  v.Bool("usable", x.Usable);
  v.Str("reason", x.Reason, kOmit);
}
inline const char* TypeName(const Grant*) { return "Grant"; }

template <class V>
void Fields(V& v, AccessRequest& x) {
  v.Str("agentId", x.AgentID);
  v.Str("releaseId", x.ReleaseID, kOmit);
  v.Str("hostFingerprint", x.HostFingerprint, kOmit);
  v.Str("protection", x.Protection, kOmit);
  v.Str("batchId", x.BatchID, kOmit);
}
inline const char* TypeName(const AccessRequest*) { return "AccessRequest"; }

template <class V>
void Fields(V& v, AccessResult& x) {
  // These two keys are matched exactly as written, starting with capitals.
  v.Bool("Pending", x.Pending);
  v.Int("RetryAfter", x.RetryAfter);
  v.Str("releaseId", x.ReleaseID);
  v.Str("policyId", x.PolicyID);
  v.Str("itemId", x.ItemID);
  v.Int("generation", x.Generation);
  v.Int("usesLeft", x.UsesLeft);
  v.Str("shareB", x.ShareB);
  v.Raw("wrap", x.Wrap);
  v.Raw("grant", x.Grant);
  v.Str("requestId", x.RequestID);
  v.Str("expiresAt", x.ExpiresAt);
}
inline const char* TypeName(const AccessResult*) { return "AccessResult"; }

template <class V>
void Fields(V& v, NewWebhook& x) {
  v.Str("url", x.URL);
  v.Str("label", x.Label, kOmit);
  v.Strs("events", x.Events, kOmit);
}
inline const char* TypeName(const NewWebhook*) { return "NewWebhook"; }

template <class V>
void Fields(V& v, Webhook& x) {
  v.Str("id", x.ID);
  v.Str("url", x.URL);
  v.Str("label", x.Label, kOmit);
  v.Strs("events", x.Events);
  v.Str("createdAt", x.CreatedAt);
  v.Str("disabledAt", x.DisabledAt, kOmit);
  v.Str("disabledNote", x.DisabledNote, kOmit);
  v.Str("lastStatus", x.LastStatus, kOmit);
  v.Str("lastAt", x.LastAt, kOmit);
  v.Int("failures", x.Failures, kOmit);
  v.Str("secret", x.Secret, kOmit);
}
inline const char* TypeName(const Webhook*) { return "Webhook"; }

template <class V>
void Fields(V& v, Delivery& x) {
  v.Str("id", x.ID);
  v.Str("hookId", x.HookID);
  v.Str("event", x.Event);
  v.Str("at", x.At);
  v.Str("outcome", x.Outcome);
  v.Int("attempts", x.Attempts);
  v.Str("note", x.Note, kOmit);
}
inline const char* TypeName(const Delivery*) { return "Delivery"; }

template <class V>
void Fields(V& v, AuditHead& x) {
  v.Str("owner", x.Owner);
  // seq goes through Uint, so a value the Json does not hold as unsigned is reported and seq keeps
  // its default.
  v.Uint("seq", x.Seq);
  v.Str("head", x.Head);
  v.Str("at", x.At);
}
inline const char* TypeName(const AuditHead*) { return "AuditHead"; }

template <class V>
void Fields(V& v, AuditEntry& x) {
  v.Uint("seq", x.Seq);
  v.Str("ts", x.TS);
  v.Str("prev", x.Prev);
  v.Str("event", x.Event);
  v.Str("owner", x.Owner, kOmit);
  v.Str("actor", x.Actor, kOmit);
  v.Str("subject", x.Subject, kOmit);
  // data is left out when it is null or an empty object.
  v.Object("data", x.Data, kOmit);
  v.Str("hash", x.Hash);
}
inline const char* TypeName(const AuditEntry*) { return "AuditEntry"; }

template <class V>
void Fields(V& v, AuditVerification& x) {
  v.Bool("ok", x.OK);
  v.Int("entries", x.Entries);
  v.Str("problem", x.Problem, kOmit);
}
inline const char* TypeName(const AuditVerification*) { return "AuditVerification"; }

template <class T>
std::string Encoder::Nested(const T& v) {
  // Each nested value gets a fresh Encoder named after its own type, so error messages name the
  // inner type.
  Encoder sub(TypeName(&v));
  Fields(sub, const_cast<T&>(v));  // the encoder only reads
  auto r = sub.Finish();
  if (!r.ok()) {
    // On failure the first error is copied into the outer encoder and null is written in place of
    // the value. The outer Finish then returns that error.
    if (!err_) err_ = r.err();
    return "null";
  }
  return *r;
}

}  // namespace vault::api

#endif  // VAULT_API_CODEC_H_
