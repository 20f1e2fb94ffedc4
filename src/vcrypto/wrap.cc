// Age wraps: an age v1 file to exactly one X25519 recipient.
#include <string_view>

#include "base/encoding.h"
#include "vcrypto/json_fields.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto {

namespace {

// Splits `rest` at its first line feed; false when there is none.
bool NextLine(std::string_view* rest, std::string_view* line) {
  // The line excludes its '\n'; a final line with no '\n' counts as missing, and `rest` is left
  // untouched when false is returned.
  size_t nl = rest->find('\n');
  if (nl == std::string_view::npos) return false;
  *line = rest->substr(0, nl);
  rest->remove_prefix(nl + 1);
  return true;
}

}  // namespace

// Walks the age header line by line and accepts it only if it names exactly one X25519 recipient
// and nothing else. Size limits are checked before any parsing.
base::Error CheckSingleRecipient(ByteView data, size_t maxSize) {
  if (data.empty()) return ErrMalformedHeader;
  if (data.size() > maxSize) return ErrTooLarge;
  std::string_view rest = data.str();
  std::string_view line;
  // Data with no line feed at all, or a different first line, is reported as not age rather than
  // as malformed.
  if (!NextLine(&rest, &line) || line != "age-encryption.org/v1") return ErrNotAge;
  int x25519 = 0;
  while (true) {
    // Running out of lines before the "--- " line means the header never closed.
    if (!NextLine(&rest, &line)) return ErrMalformedHeader;
    if (line.starts_with("--- ")) {
      // Example: one "-> X25519 ..." stanza followed by "--- mac" succeeds; a header with no
      // stanza reaches here with x25519 == 0 and is refused as ErrMultipleRecipients.
      return x25519 == 1 ? base::Error() : ErrMultipleRecipients;
    }
    if (!line.starts_with("-> ")) continue;  // a stanza body line
    // Split at single blanks: "->", the type, then the arguments.
    std::string_view fields = line.substr(3);
    size_t sp = fields.find(' ');
    std::string_view type = fields.substr(0, sp);
    if (type == "X25519") {
      std::string_view args = sp == std::string_view::npos ? std::string_view() : fields.substr(sp + 1);
      // An X25519 stanza must carry exactly one argument: "-> X25519 abc" passes, while "->
      // X25519" or "-> X25519 a b" is malformed.
      if (sp == std::string_view::npos || args.find(' ') != std::string_view::npos) {
        return ErrMalformedHeader;
      }
      if (++x25519 > 1) return ErrMultipleRecipients;
    } else if (type == "scrypt") {
      return ErrPassphraseStanza;
    } else {
      // Any stanza type other than X25519 and scrypt counts as an extra recipient.
      return ErrMultipleRecipients;
    }
  }
}

base::Result<AgeWrap> Wrap(const age::X25519Recipient& recipient, ByteView plaintext) {
  base::Result<base::Bytes> data = age::Encrypt(recipient, plaintext);
  if (!data.ok()) return data.err();
  AgeWrap w;
  w.V = 1;
  w.Alg = std::string(kAgeWrapAlg);
  w.Recipient = recipient.String();
  // The fingerprint is derived from the recipient string that was just stored, so the two fields
  // always agree in a fresh wrap.
  w.RecipientFingerprint = Fingerprint(w.Recipient);
  w.Data = std::move(*data);
  return w;
}

base::Result<base::SecretBytes> Unwrap(const age::X25519Identity& identity,
                                       std::string_view expectedRecipient,
                                       const AgeWrap& wrap, size_t maxSize) {
  if (wrap.V != 1 || wrap.Alg != kAgeWrapAlg) {
    return base::Error::New("vcrypto: unsupported wrap v" + std::to_string(wrap.V) + "/" +
                            wrap.Alg);
  }
  // An empty `expectedRecipient` skips the recipient match.
  if (!expectedRecipient.empty() && wrap.Recipient != expectedRecipient) {
    return ErrWrongRecipient;
  }
  // The header is checked before age::Decrypt runs, so oversized data and multi-recipient files
  // never reach decryption.
  if (base::Error err = CheckSingleRecipient(wrap.Data, maxSize)) return err;
  base::Result<base::SecretBytes> pt = age::Decrypt(identity, wrap.Data);
  // Every decryption failure is reported as the same ErrDecrypt.
  if (!pt.ok()) return ErrDecrypt;
  return pt;
}

base::OrderedJson ToJson(const AgeWrap& wrap) {
  base::OrderedJson j;
  j["v"] = wrap.V;
  j["alg"] = wrap.Alg;
  j["recipient"] = wrap.Recipient;
  j["recipientFingerprint"] = wrap.RecipientFingerprint;
  j["data"] = base::Base64Encode(wrap.Data);
  return j;
}

// Fields are read into a local wrap, and the chain stops at the first failing read. `*wrap` is
// assigned only when every field read succeeds.
base::Error FromJson(const base::Json& j, AgeWrap* wrap) {
  if (!j.is_object()) return base::Error::New("vcrypto: age wrap: not a JSON object");
  AgeWrap w;
  base::Error err = base::ReadInt(j, "v", &w.V);
  if (!err) err = base::ReadString(j, "alg", &w.Alg);
  if (!err) err = base::ReadString(j, "recipient", &w.Recipient);
  if (!err) err = base::ReadString(j, "recipientFingerprint", &w.RecipientFingerprint);
  if (!err) err = internal::ReadBase64(j, "data", &w.Data);
  if (err) return base::Error::Wrap(err, "vcrypto: age wrap");
  *wrap = std::move(w);
  return base::Error();
}

}  // namespace vault::vcrypto
