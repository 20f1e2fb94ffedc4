/*
 * Implements age v1 encryption and decryption for X25519 keys over whole buffers. Encrypt draws a
 * random 16-byte file key and wraps it once per recipient into an X25519 stanza. It then MACs the
 * marshalled header with that key and appends a random stream nonce and the STREAM-encrypted
 * payload. Decrypt runs the same path backwards: it parses the header, checks the syntax of every
 * X25519 stanza before trying any key, takes the first file key an identity opens, verifies the
 * MAC over the exact header bytes read, and only then decrypts the payload. Keys convert to and
 * from their text form through the bech32 helpers.
 */
#include "vcrypto/age/age.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "vcrypto/age/bech32.h"
#include "vcrypto/age/format.h"
#include "vcrypto/age/stream.h"
#include "vcrypto/primitives.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto::age {

namespace {

constexpr std::string_view kRecipientHRP = "age";
// Decode returns the human-readable part in the text's own case, and Parse compares it with these
// constants exactly. So an identity parses only in upper case and a recipient only in lower case.
constexpr std::string_view kIdentityHRP = "AGE-SECRET-KEY-";
constexpr std::string_view kX25519Type = "X25519";
constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
constexpr size_t kFileKeySize = 16;
// A wrapped key is the 16-byte file key plus the 16-byte Poly1305 tag, so every X25519 stanza body
// is 32 bytes.
constexpr size_t kWrappedKeySize = kFileKeySize + 16;
// A fixed zero nonce is enough because each stanza gets its own wrap key: WrapFileKey draws a
// fresh ephemeral secret on every call, so no wrap key seals twice.
const std::array<uint8_t, 12> kZeroNonce{};

base::Error BadKey(const std::string& what) {
  return base::Error::Wrap(ErrBadKey, "age: " + what);
}

base::Error Malformed(const std::string& what) {
  return base::Error::Wrap(ErrHeader, "age: " + what);
}

// The wrap key of an X25519 stanza: HKDF over the shared secret with the
// ephemeral share and the recipient as salt.
base::SecretBytes WrapKey(ByteView shared, ByteView share, ByteView recipient) {
  // The salt is 64 bytes: the ephemeral share first, then the recipient key. Both sides must build
  // it in this order or their wrap keys differ.
  base::Bytes salt(share.begin(), share.end());
  salt.insert(salt.end(), recipient.begin(), recipient.end());
  return std::move(HKDFSHA256(shared, salt, kX25519Label, 32).value());
}

base::Result<Stanza> WrapFileKey(const X25519Recipient& r, ByteView fileKey) {
  base::SecretBytes ephemeral = Random(32);
  base::Result<std::array<uint8_t, 32>> share = X25519Base(ephemeral);
  if (!share.ok()) return share.err();
  base::Result<base::SecretBytes> shared = X25519(ephemeral, r.PublicKey());
  // An X25519 failure means the recipient key gives no usable shared secret, so it is reported
  // against the recipient rather than as a bare primitive error.
  if (!shared.ok()) return base::Error::Wrap(shared.err(), "age: invalid X25519 recipient");
  base::SecretBytes key = WrapKey(*shared, *share, r.PublicKey());
  base::Result<base::Bytes> body = ChaCha20Poly1305Seal(key, kZeroNonce, fileKey, ByteView());
  if (!body.ok()) return body.err();
  Stanza s;
  s.Type = std::string(kX25519Type);
  // The share travels as the single base64 argument that CheckX25519Stanza later demands.
  s.Args.push_back(EncodeBase64(*share));
  s.Body = std::move(*body);
  return s;
}

// The syntax an X25519 stanza must have: one argument, the canonical base64
// of a 32-byte share, and a body of exactly one wrapped file key.
base::Error CheckX25519Stanza(const Stanza& s) {
  if (s.Args.size() != 1) return Malformed("invalid X25519 stanza: wrong number of arguments");
  base::Result<base::Bytes> share = DecodeBase64(s.Args[0]);
  if (!share.ok() || share->size() != 32) return Malformed("invalid X25519 stanza: bad share");
  if (s.Body.size() != kWrappedKeySize) {
    return Malformed("invalid X25519 stanza: wrapped file key has the wrong size");
  }
  return base::Error();
}

// Tries to open one checked X25519 stanza. A stanza for another identity
// leaves *fileKey empty and succeeds; a share that gives an all-zero shared
// secret is an error.
base::Error UnwrapX25519(const X25519Identity& id, const Stanza& s, base::SecretBytes* fileKey) {
  // value() relies on CheckX25519Stanza having already accepted this stanza; Decrypt checks every
  // X25519 stanza before it unwraps any of them.
  base::Bytes share = std::move(DecodeBase64(s.Args[0]).value());
  base::Result<base::SecretBytes> shared = X25519(id.Secret(), share);
  // This error reaches Decrypt, which returns it at once instead of trying the remaining stanzas
  // or identities.
  if (!shared.ok()) return Malformed("invalid X25519 stanza: low-order share");
  // PublicKey returns a reference into the recipient object, so that object is held in a named
  // local that lives until WrapKey has used the key.
  const X25519Recipient ours = id.Recipient();
  base::SecretBytes key = WrapKey(*shared, share, ours.PublicKey());
  base::Result<base::SecretBytes> opened = ChaCha20Poly1305Open(key, kZeroNonce, s.Body, ByteView());
  // A failed open only means the stanza is for another key, so it is not an error and *fileKey is
  // left as it was.
  if (opened.ok()) *fileKey = std::move(*opened);
  return base::Error();
}

}  // namespace

// --- keys -------------------------------------------------------------------

base::Result<X25519Recipient> X25519Recipient::Parse(std::string_view text) {
  base::Result<bech32::Decoded> d = bech32::Decode(text);
  // Bech32 errors are fixed strings, so the message never carries the input text.
  if (!d.ok()) return BadKey("malformed recipient: " + d.err().text());
  if (d->hrp != kRecipientHRP) return BadKey("malformed recipient: wrong type");
  if (d->data.size() != 32) return BadKey("malformed recipient: wrong length");
  X25519Recipient r;
  // The length check above guarantees the copy fills key_ exactly.
  std::copy(d->data.begin(), d->data.end(), r.key_.begin());
  return r;
}

X25519Recipient X25519Recipient::FromPublicKey(const std::array<uint8_t, 32>& key) {
  X25519Recipient r;
  r.key_ = key;
  return r;
}

std::string X25519Recipient::String() const {
  // Encode accepts this lower-case, non-empty prefix, so value() is not expected to fail here.
  return std::move(bech32::Encode(kRecipientHRP, key_).value());
}

X25519Identity X25519Identity::Generate() {
  // FromSecret fails only on a length other than 32, which is the length asked of Random here.
  return std::move(FromSecret(Random(32)).value());
}

base::Result<X25519Identity> X25519Identity::Parse(std::string_view text) {
  base::Result<bech32::Decoded> d = bech32::Decode(text);
  if (!d.ok()) return BadKey("malformed secret key: " + d.err().text());
  if (d->hrp != kIdentityHRP) return BadKey("malformed secret key: wrong type");
  base::Result<X25519Identity> id = FromSecret(d->data);
  // FromSecret's only failure is the length check, hence this message.
  if (!id.ok()) return BadKey("malformed secret key: wrong length");
  return id;
}

base::Result<X25519Identity> X25519Identity::FromSecret(ByteView secret) {
  if (secret.size() != 32) return BadKey("X25519 secret key must be 32 bytes");
  X25519Identity id;
  id.secret_ = base::SecretBytes(secret.data(), secret.size());
  // The public key is derived once here, so Recipient() needs no scalar multiplication later.
  id.public_ = std::move(X25519Base(secret).value());
  return id;
}

std::string X25519Identity::String() const {
  // Encode refuses upper-case prefixes, so the string is encoded in lower case and then
  // upper-cased whole. Decode lower-cases the prefix before checking the checksum, so the
  // upper-case text still verifies.
  std::string s = std::move(bech32::Encode("age-secret-key-", secret_).value());
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

X25519Recipient X25519Identity::Recipient() const {
  return X25519Recipient::FromPublicKey(public_);
}

// --- files ------------------------------------------------------------------

base::Result<base::Bytes> Encrypt(std::span<const X25519Recipient> recipients,
                                  ByteView plaintext) {
  if (recipients.empty()) return base::Error::New("age: no recipients");
  base::SecretBytes fileKey = Random(kFileKeySize);
  Header h;
  for (const X25519Recipient& r : recipients) {
    base::Result<Stanza> s = WrapFileKey(r, fileKey);
    if (!s.ok()) return s.err();
    h.Recipients.push_back(std::move(*s));
  }
  // The MAC covers the header up to the MAC line. Decrypt checks the same span, taken from the
  // file as read through macInputLength.
  std::string withoutMAC = MarshalWithoutMAC(h);
  h.MAC = HeaderMAC(fileKey, withoutMAC);
  std::string header = Marshal(h);

  // A fresh nonce per file gives a fresh payload key even if a file key ever repeated. The nonce
  // goes in the clear right after the header.
  base::SecretBytes nonce = Random(kStreamNonceSize);
  base::SecretBytes payloadKey = PayloadKey(fileKey, nonce);
  base::Bytes body = EncryptStream(payloadKey, plaintext);

  base::Bytes out;
  out.reserve(header.size() + nonce.size() + body.size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

base::Result<base::Bytes> Encrypt(const X25519Recipient& recipient, ByteView plaintext) {
  return Encrypt(std::span<const X25519Recipient>(&recipient, 1), plaintext);
}

base::Error Decrypt(std::span<const X25519Identity> identities, ByteView file,
                    base::SecretBytes* out) {
  // Clearing first keeps *out empty on every failure other than a payload one.
  out->Zero();
  base::Result<ParsedHeader> parsed = ParseHeader(file);
  if (!parsed.ok()) return parsed.err();
  const Header& h = parsed->header;

  // This first pass checks every stanza, including those meant for other keys, before any key is
  // tried. A malformed stanza therefore gives ErrHeader whatever identities are passed.
  for (const Stanza& s : h.Recipients) {
    // A passphrase stanza must stand alone.
    if (s.Type == "scrypt" && h.Recipients.size() != 1) {
      return Malformed("an scrypt stanza must be the only stanza");
    }
    if (s.Type == kX25519Type) {
      if (base::Error err = CheckX25519Stanza(s)) return err;
    }
  }

  base::SecretBytes fileKey;
  for (const X25519Identity& id : identities) {
    // A default-constructed identity has no secret and is skipped.
    if (id.Secret().empty()) continue;
    for (const Stanza& s : h.Recipients) {
      if (s.Type != kX25519Type) continue;
      // Errors come only from a low-order share; a stanza for another key succeeds with fileKey
      // still empty.
      if (base::Error err = UnwrapX25519(id, s, &fileKey)) return err;
      if (!fileKey.empty()) break;
    }
    if (!fileKey.empty()) break;
  }
  if (fileKey.empty()) return ErrNoMatch;

  // The MAC input is the header bytes exactly as they appear in the file, so any non-canonical
  // byte changes the check.
  std::array<uint8_t, 32> mac = HeaderMAC(fileKey, file.sub(0, parsed->macInputLength));
  // sodium_memcmp compares in constant time, so timing does not show how many MAC bytes matched.
  if (sodium_memcmp(mac.data(), h.MAC.data(), mac.size()) != 0) return ErrHeaderMAC;

  ByteView payload = file.sub(parsed->payloadOffset);
  // A file that ends right after its header is stopped here with ErrHeader, after its stanza
  // opened and its MAC verified.
  if (payload.size() < kStreamNonceSize) return Malformed("missing payload nonce");
  base::SecretBytes payloadKey = PayloadKey(fileKey, payload.sub(0, kStreamNonceSize));
  // DecryptStream appends each authenticated chunk to *out, so a payload failure leaves the chunks
  // before it in place.
  return DecryptStream(payloadKey, payload.sub(kStreamNonceSize), out);
}

base::Result<base::SecretBytes> Decrypt(const X25519Identity& identity, ByteView file) {
  base::SecretBytes out;
  if (base::Error err = Decrypt(std::span<const X25519Identity>(&identity, 1), file, &out)) {
    // The partial plaintext from a payload failure is wiped, so this form returns all or nothing.
    out.Zero();
    return err;
  }
  return out;
}

}  // namespace vault::vcrypto::age
