// Package vcrypto: every cryptographic construction of the client that is
// not a signature.
//
//   - Argon2id work-factor profiles and the passphrase key derivation;
//   - the symmetric sealed box (XChaCha20-Poly1305);
//   - the asymmetric wrap: an age v1 file to exactly one X25519 recipient,
//     with a strict header check before any decryption;
//   - fingerprints shown to humans;
//   - the small derivations used by agents and invites.
//
// Everything here is stateless. Key material is returned in
// base::SecretBytes, which zeroes itself; intermediate keys are zeroed on
// every path before a function returns.
#ifndef VAULT_VCRYPTO_VCRYPTO_H_
#define VAULT_VCRYPTO_VCRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "vcrypto/age/age.h"
#include "vcrypto/bytes.h"

namespace vault::vcrypto {

// ---------------------------------------------------------------------------
// Errors

inline const base::Error ErrUnknownProfile = base::Error::Sentinel("unknown argon2id profile");
inline const base::Error ErrDecrypt = base::Error::Sentinel(
    "could not decrypt: wrong key, wrong passphrase, or the record was altered");
inline const base::Error ErrWrongRecipient =
    base::Error::Sentinel("the wrap names a recipient other than the one expected");
inline const base::Error ErrNotAge = base::Error::Sentinel("not an age file");
inline const base::Error ErrMalformedHeader = base::Error::Sentinel("malformed age header");
inline const base::Error ErrMultipleRecipients = base::Error::Sentinel(
    "the age file wraps to more than one recipient (DESIGN.md D3)");
inline const base::Error ErrPassphraseStanza = base::Error::Sentinel(
    "the age file carries a passphrase (scrypt) stanza, not a keyholder wrap");
inline const base::Error ErrTooLarge = base::Error::Sentinel("envelope exceeds the size cap");

// ---------------------------------------------------------------------------
// Argon2id profiles

// A named Argon2id work factor.
struct Profile {
  std::string Name;
  uint32_t MemoryKiB = 0;
  uint32_t Time = 0;        // passes
  uint8_t Parallelism = 0;  // lanes (and threads)
  bool ReadOnly = false;    // may unlock, may not make a new passphrase entry
};

inline constexpr std::string_view kProfileDesktop = "argon2id-v1-desktop";
inline constexpr std::string_view kProfileMobile = "argon2id-v1-mobile";
inline constexpr std::string_view kProfileLegacyMin = "argon2id-v1-legacy-min";
// The profile used wherever none is named.
inline constexpr std::string_view kDefaultProfile = kProfileDesktop;

// The built-in profiles by name.
const std::map<std::string, Profile, std::less<>>& Profiles();

// The profile named `name`; an unknown name fails with
// "unknown argon2id profile: \"name\"" (wrapping ErrUnknownProfile).
base::Result<Profile> LookupProfile(std::string_view name);

// ---------------------------------------------------------------------------
// Randomness and zeroing

// n bytes from the system's cryptographic random source. A failing source
// stops the process at once ("vcrypto: random source unavailable: ...").
base::SecretBytes Random(size_t n);
// Fills `out` from the same source, with the same failure behaviour.
void RandomFill(uint8_t* out, size_t n);

// Overwrites a buffer with zeros. The span and string forms keep the size;
// SecretBytes is zeroed and emptied.
void Zero(std::span<uint8_t> buf);
void Zero(base::Bytes& buf);
void Zero(std::string& buf);
void Zero(base::SecretBytes& buf);

// ---------------------------------------------------------------------------
// Key derivation

// Argon2id (v0x13) over the NFKD form of `passphrase`, 32 bytes of output.
// Fails only if the Argon2 library refuses its inputs (a salt shorter than
// 8 bytes) or cannot allocate its memory.
base::Result<base::SecretBytes> DeriveMasterKey(std::string_view passphrase, ByteView salt,
                                                const Profile& profile);

// HKDF-SHA-256(ikm = master, salt = secretKey, info), 32 bytes. The Secret
// Key must be 16 bytes.
base::Result<base::SecretBytes> DeriveKEK(ByteView master, ByteView secretKey,
                                          std::string_view info);

// The key-encryption key of a passphrase keyring entry:
// DeriveKEK(DeriveMasterKey(...), secretKey,
//           "tavimoro/v1/unlock/passphrase|" + owner + "|" + holderID).
base::Result<base::SecretBytes> PassphraseKEK(std::string_view passphrase, ByteView salt,
                                              ByteView secretKey, const Profile& profile,
                                              std::string_view owner,
                                              std::string_view holderID);

// ---------------------------------------------------------------------------
// Sealed boxes (XChaCha20-Poly1305)

struct SealedBox {
  int64_t V = 0;      // 1
  std::string Alg;    // "XC20P"
  base::Bytes N;      // 24-byte nonce
  base::Bytes CT;     // ciphertext followed by the 16-byte tag
};

inline constexpr std::string_view kSealedBoxAlg = "XC20P";

// Seals `plaintext` under a 32-byte key with a fresh nonce, binding `aad`.
base::Result<SealedBox> Seal(ByteView key, ByteView plaintext, ByteView aad);
// Opens a sealed box; wrong key, wrong AAD, a bad nonce or an altered
// ciphertext all give ErrDecrypt.
base::Result<base::SecretBytes> Open(ByteView key, ByteView aad, const SealedBox& box);

// JSON form {"v","alg","n","ct"}; bytes as standard padded base64.
base::OrderedJson ToJson(const SealedBox& box);
// Lenient decoding: missing members stay empty, unknown members are ignored;
// a member of the wrong type or bad base64 is an error.
base::Error FromJson(const base::Json& j, SealedBox* box);

// ---------------------------------------------------------------------------
// Age wraps (an age v1 file to exactly one X25519 recipient)

struct AgeWrap {
  int64_t V = 0;                     // 1
  std::string Alg;                   // "age-v1"
  std::string Recipient;             // "age1..."
  std::string RecipientFingerprint;  // Fingerprint(Recipient)
  base::Bytes Data;                  // the binary age file
};

inline constexpr std::string_view kAgeWrapAlg = "age-v1";
// The default size cap on the age file of a wrap.
inline constexpr size_t kMaxWrapSize = 65536;

// Encrypts `plaintext` to the one recipient.
base::Result<AgeWrap> Wrap(const age::X25519Recipient& recipient, ByteView plaintext);

// Checks version and algorithm, the expected recipient (when not empty),
// CheckSingleRecipient(wrap.Data, maxSize), then decrypts; any failure to
// decrypt gives ErrDecrypt.
base::Result<base::SecretBytes> Unwrap(const age::X25519Identity& identity,
                                       std::string_view expectedRecipient,
                                       const AgeWrap& wrap, size_t maxSize = kMaxWrapSize);

// A strict look at the header of an age file before any decryption: it must
// be an age v1 file of at most `maxSize` bytes with exactly one X25519
// stanza and no other. Returns success or one of ErrMalformedHeader,
// ErrTooLarge, ErrNotAge, ErrMultipleRecipients, ErrPassphraseStanza.
base::Error CheckSingleRecipient(ByteView data, size_t maxSize = kMaxWrapSize);

base::OrderedJson ToJson(const AgeWrap& wrap);
base::Error FromJson(const base::Json& j, AgeWrap* wrap);

// ---------------------------------------------------------------------------
// Fingerprints

// The first 18 bytes of SHA-256(text), standard base64: 24 characters.
std::string Fingerprint(std::string_view text);
// The first 12 bytes of SHA-256(a + "\n" + b) as lowercase hex in six
// groups of four joined by "-": 29 characters.
std::string PairFingerprint(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Agents and invites

// HKDF-SHA-256(ikm = shareA || shareB, salt = itemID,
//              info = "quillarn-vault/agent-wrap/v1"), 32 bytes.
base::Result<base::SecretBytes> AgentKEK(ByteView shareA, ByteView shareB,
                                         std::string_view itemID);

inline constexpr std::string_view kInvitePurposeProof = "invite-proof";
inline constexpr std::string_view kInvitePurposeDepositSign = "deposit-sign";

// The Ed25519 private key (64 bytes: seed then public key) whose seed is
// HKDF-SHA-256(ikm = secret, no salt,
//              info = "quillarn-vault/" + purpose + "/v1|" + inviteID).
base::Result<base::SecretBytes> InviteKey(ByteView secret, std::string_view purpose,
                                          std::string_view inviteID);

// "inv_" followed by 32 lowercase hex digits of fresh randomness.
std::string NewInviteID();

// The 32-byte invite secret from its link text (URL-safe base64, no
// padding).
base::Result<base::SecretBytes> DecodeSecret(std::string_view text);

}  // namespace vault::vcrypto

#endif  // VAULT_VCRYPTO_VCRYPTO_H_
