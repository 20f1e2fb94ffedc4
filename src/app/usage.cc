/*
 * Builds the main usage text once. commandGroups holds the command list as groups of command and
 * description pairs. build lays these out in aligned columns and appends fixed help sections and
 * the global flags. usageText caches the result in a static, so later calls return the same
 * string.
 */
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "app/text.h"

namespace vault::app {

namespace {

using Group = std::vector<std::pair<const char*, const char*>>;

// Each inner vector prints as one block, separated from the next by a blank line.
const std::vector<Group>& commandGroups() {
  static const std::vector<Group> groups = {
      {
          {"vault init", "enrol this device and print the Emergency Kit"},
          {"vault login", "sign in to a vault server"},
          {"vault logout", "forget this device's cached tokens"},
          {"vault whoami", "show which account this device is enrolled as"},
          {"vault device add", "restore an account onto a new device from the Emergency Kit"},
          {"vault recover", "forgotten passphrase: open with the Recovery Key Card, set a new one"},
      },
      {
          {"vault list", "list vaults"},
          {"vault create", "create a vault"},
          {"vault item list", "list a vault's items"},
          {"vault item create", "create an item and store a secret in it"},
          {"vault item show", "read an item's newest secret"},
          {"vault item set", "store a new version of a secret"},
          {"vault item pending", "review secrets deposited through an invite"},
          {"vault item accept", "make a reviewed deposit the item's current secret"},
          {"vault item versions", "list an item's history, purged entries included"},
          {"vault item state", "show the key generation and whether a rotation is due"},
          {"vault keyholders", "list the keys this device trusts"},
          {"vault keyholder show", "print this device's public halves, to send to a vault owner"},
          {"vault keyholder add", "add someone else's key as a keyholder on your vault"},
          {"vault grant", "give another keyholder access to an item"},
          {"vault verify", "verify an item's history, or the Emergency Kit"},
      },
      {
          {"vault revoke", "cut a keyholder off an item and rotate the key behind them"},
          {"vault item rekey", "rotate an item's key with nobody removed"},
          {"vault item rm", "mark an item deleted (nothing is destroyed)"},
          {"vault item restore", "undo a delete"},
          {"vault item purge", "destroy named versions for good — the one irreversible command"},
      },
      {
          {"vault invite create", "mint a link that lets someone else fill in a secret"},
          {"vault invite list", "list an item's invites"},
          {"vault invite revoke", "stop the server accepting a deposit for an invite"},
          {"vault deposit LINK", "fill in a secret you were sent a link for (no account needed)"},
      },
      {
          {"vault agent add", "enrol an agent and print its one-shot token"},
          {"vault agent approve", "confirm an agent's fingerprint and activate it"},
          {"vault agent grant", "give an agent access to one item, with bounds"},
          {"vault agent revoke", "withdraw a policy, or the whole agent"},
          {"vault agent enrol", "(on the agent host) claim a token and write an identity"},
          {"vault agent read", "(on the agent host) read a secret it has a policy for"},
      },
      {
          {"vault run", "run a command with an item's fields in its environment"},
          {"vault webhook", "manage where this vault sends notifications"},
          {"vault audit", "read, pin and verify the tamper-evident log"},
      },
  };
  return groups;
}

// Assembled by plain concatenation; the text ends with exactly one newline, which run_test checks.
std::string build() {
  // The blank line after this title comes from the first pass of the group loop.
  std::string u = "vault — the Quillarn secrets vault\n";
  for (const Group& g : commandGroups()) {
    u += "\n";
    // Commands are padded to 22 characters. The longest, "vault keyholder show", is 20, so at
    // least two spaces separate it from its description. padRight counts characters, so a longer
    // command would push its description out of line rather than be cut.
    for (const auto& [cmd, desc] : g) u += "  " + padRight(cmd, 22) + desc + "\n";
  }
  u +=
      "\n"
      "Naming a vault and an item:\n"
      "  Every command that works on a vault and an item takes them as arguments,\n"
      "  in the order its usage line shows, by the names you gave them:\n"
      "    vault item show work oauth-client\n"
      "    vault item show --vault work --item oauth-client\n"
      "  Ids (\"vlt_…\", \"itm_…\") work everywhere a name does, and are what a\n"
      "  script should use: a name is looked up on the server, an id is not.\n"
      "\n"
      "Keeping a secret out of your shell history:\n"
      "  --field key=value takes the value from the command line, while\n"
      "  --field key without \"=\" asks for it when the command runs, without echo:\n"
      "    vault item create work oauth-client --field client_id --field client_secret\n"
      "  A secret that is not one line (a PEM key, an SSH key, a service-account\n"
      "  JSON) cannot be typed at that prompt; --field-file key=PATH reads it from\n"
      "  a file instead, bytes as they are, trailing newline included:\n"
      "    vault item create work github-app --field-file private_key=./app.private-key.pem\n"
      "\n"
      "Global flags (also read from the environment):\n";
  // The flag column is 15 wide and the description column 28, so the environment name starts at
  // column 45. The continuation lines below indent 17, which is 2 plus 15, to line up under the
  // description.
  u += "  " + padRight("--server URL", 15) + padRight("the vault server", 28) + "(VAULT_SERVER)\n";
  u += std::string(17, ' ') + "defaults to this device's enrolled server,\n";
  // kDefaultServer is spliced in here, so the text follows that constant.
  u += std::string(17, ' ') + "or to " + std::string(kDefaultServer) + " on a fresh install\n";
  u += "  " + padRight("--owner NAME", 15) + padRight("the owner namespace", 28) + "(VAULT_OWNER)\n";
  u += "\nRun any command with --help for its own flags.\n";
  return u;
}

}  // namespace

// The function-local static is built on the first call. C++ runs that initialisation once even
// with concurrent callers, and later calls reuse it.
const std::string& usageText() {
  static const std::string text = build();
  return text;
}

}  // namespace vault::app
