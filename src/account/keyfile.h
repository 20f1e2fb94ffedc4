// The device key file, keys.json: this device's Secret Key for each server
// it is enrolled on, with the owner namespace and holder id it was enrolled
// as. Entries are added or replaced, never removed.
//
// The file:
//
//   {
//     "v": 1,
//     "keys": {
//       "https://vault.example.com": {
//         "owner": "acme",
//         "holderId": "usr_...",
//         "secretKey": "XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XX"
//       }
//     }
//   }
//
// with "keys" sorted by server and one closing newline; mode 0600 in a
// directory made with 0700. A "v" read from the file is written back as it
// was. A file that cannot be decoded is reported, never overwritten.
#ifndef VAULT_ACCOUNT_KEYFILE_H_
#define VAULT_ACCOUNT_KEYFILE_H_

#include <string>

#include "base/error.h"
#include "base/secret.h"

namespace vault::account {

inline const base::Error ErrNoSecretKey = base::Error::Sentinel(
    "this device has no Secret Key for that server (enrol with `vault init`, or restore it "
    "from your Emergency Kit with `vault device add`)");

// The key file's path: $VAULT_SECRET_KEY_FILE when non-empty, else
// <state>/quillarn/vault/keys.json where <state> is $XDG_STATE_HOME when
// non-empty, else $HOME/.local/state (beside the pin store unless either
// is moved).
base::Result<std::string> SecretKeyPath();

// Records `key` (16 bytes) for `server` with its owner and holder id,
// replacing any entry for that server, and rewrites the file through
// a ".tmp" file renamed over it.
base::Error SaveSecretKey(const std::string& server, const std::string& owner,
                          const std::string& holderId, const base::SecretBytes& key);

// The Secret Key for `server`. $VAULT_SECRET_KEY, when non-empty, is taken
// for every server and the file is not read. No key recorded for the
// server: an error wrapping ErrNoSecretKey.
base::Result<base::SecretBytes> LoadSecretKey(const std::string& server);

// Whether the key file has an entry for a server, and whom it names.
struct Enrolment {
  std::string owner;
  std::string holderId;
  bool enrolled = false;
};

// The entry for `server` (enrolled also when its Secret Key is empty).
// A missing or unreadable file, or no entry, answers not enrolled with
// empty strings; errors are not reported. $VAULT_SECRET_KEY plays no part.
Enrolment EnrolledAt(const std::string& server);

}  // namespace vault::account

#endif  // VAULT_ACCOUNT_KEYFILE_H_
