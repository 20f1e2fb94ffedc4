// FlagSet: the command-line flag parser every command uses.
//
// Syntax: -name or --name; a value follows as the next argument or after
// "="; a boolean flag takes no value, or "=true"/"=false"; "--" ends flag
// reading; -h, -help and --help ask for the listing. Errors are returned,
// never fatal: the parser prints its message and the listing to its output
// (standard error) and returns the error.
#ifndef VAULT_APP_FLAGS_H_
#define VAULT_APP_FLAGS_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace vault::app {

// Returned (possibly wrapped) when -h, -help or --help was given.
inline const base::Error ErrHelp = base::Error::Sentinel("flag: help requested");

class FlagSet {
 public:
  // `name` heads the listing ("Usage of vault item show:").
  explicit FlagSet(std::string name);
  FlagSet(std::string name, std::ostream& output);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns a pointer that stays valid as long as the flag set lives.
  std::string* String(const std::string& name, const std::string& def, const std::string& usage);
  bool* Bool(const std::string& name, bool def, const std::string& usage);
  int64_t* Int(const std::string& name, int64_t def, const std::string& usage);
  base::Duration* Duration(const std::string& name, base::Duration def, const std::string& usage);
  // A flag handled by `set` each time it appears (for repeatable flags).
  void Func(const std::string& name, const std::string& usage,
            std::function<base::Error(const std::string&)> set);

  // Parses flags from `args` until the first non-flag argument or "--"
  // (which is consumed). The rest is available from Args().
  base::Error Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return rest_; }
  // True when the flag was given on the command line by the last Parse.
  bool WasSet(const std::string& name) const;

  const std::string& name() const { return name_; }
  // Prints "Usage of NAME:" and the flag listing.
  void PrintUsage() const;
  void PrintDefaults() const;

 private:
  enum class Kind { kString, kBool, kInt, kDuration, kFunc };
  struct Flag {
    std::string name;
    std::string usage;
    Kind kind;
    std::string def_text;  // default as shown in the listing; empty = zero
    std::unique_ptr<std::string> s;
    std::unique_ptr<bool> b;
    std::unique_ptr<int64_t> i;
    std::unique_ptr<base::Duration> d;
    std::function<base::Error(const std::string&)> fn;
  };
  Flag& add(const std::string& name, const std::string& usage, Kind kind);
  base::Error set(Flag& f, const std::string& value);
  base::Error fail(const std::string& msg) const;

  std::string name_;
  std::ostream& out_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::map<std::string, bool> set_;
};

// Parses `args` with `fs`, letting flags and positional arguments mix in
// any order. Returns the positional arguments.
base::Result<std::vector<std::string>> parseFlags(FlagSet& fs, const std::vector<std::string>& args);

// Declares --server and --owner on `fs` with defaults from VAULT_SERVER and
// VAULT_OWNER. The returned pointers are owned by `fs`.
struct Globals {
  std::string* server;
  std::string* owner;
};
Globals globals(FlagSet& fs);

}  // namespace vault::app

#endif  // VAULT_APP_FLAGS_H_
