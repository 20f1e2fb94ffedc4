/*
 * Declaring a flag stores a Flag record in a map keyed by name and returns a pointer to its
 * heap-held value. Parse then walks the arguments and writes each value through set. It reports
 * problems with fail, which prints the message followed by the listing. Flags must be declared
 * before Parse runs, because Parse looks every name up in that map. parseFlags reruns Parse so
 * flags and positionals can interleave, and globals declares the two shared flags.
 */
#include "app/flags.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "base/quote.h"

namespace vault::app {

using base::Error;

FlagSet::FlagSet(std::string name) : FlagSet(std::move(name), std::cerr) {}

FlagSet::FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), out_(output) {}

// Indexing the map creates the entry on first use. Map nodes never move, so this reference and the
// value pointers handed out stay valid as more flags are added.
FlagSet::Flag& FlagSet::add(const std::string& name, const std::string& usage, Kind kind) {
  Flag& f = flags_[name];
  f.name = name;
  f.usage = usage;
  f.kind = kind;
  return f;
}

std::string* FlagSet::String(const std::string& name, const std::string& def,
                             const std::string& usage) {
  Flag& f = add(name, usage, Kind::kString);
  f.s = std::make_unique<std::string>(def);
  f.def_text = def;
  return f.s.get();
}

bool* FlagSet::Bool(const std::string& name, bool def, const std::string& usage) {
  Flag& f = add(name, usage, Kind::kBool);
  f.b = std::make_unique<bool>(def);
  f.def_text = def ? "true" : "";
  return f.b.get();
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, const std::string& usage) {
  Flag& f = add(name, usage, Kind::kInt);
  f.i = std::make_unique<int64_t>(def);
  // A zero default leaves def_text empty, so the listing shows no default for it.
  f.def_text = def != 0 ? std::to_string(def) : "";
  return f.i.get();
}

base::Duration* FlagSet::Duration(const std::string& name, base::Duration def,
                                  const std::string& usage) {
  Flag& f = add(name, usage, Kind::kDuration);
  f.d = std::make_unique<base::Duration>(def);
  f.def_text = def.count() != 0 ? base::FormatDuration(def) : "";
  return f.d.get();
}

void FlagSet::Func(const std::string& name, const std::string& usage,
                   std::function<Error(const std::string&)> set) {
  Flag& f = add(name, usage, Kind::kFunc);
  f.fn = std::move(set);
}

bool FlagSet::WasSet(const std::string& name) const { return set_.count(name) > 0; }

namespace {

bool ParseBool(const std::string& v, bool* out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    *out = true;
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    *out = false;
    return true;
  }
  return false;
}

bool ParseInt(const std::string& v, int64_t* out) {
  if (v.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts 0x and leading-0 prefixes. errno catches out-of-range values and the end check
  // rejects trailing text, so "ten" and "5x" both fail.
  long long n = std::strtoll(v.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *out = n;
  return true;
}

}  // namespace

// Built-in kinds report only "parse error", which Parse prefixes with the value and flag name; a
// Func flag's own error text passes through unchanged.
Error FlagSet::set(Flag& f, const std::string& value) {
  switch (f.kind) {
    case Kind::kString:
      *f.s = value;
      return Error();
    case Kind::kBool:
      if (!ParseBool(value, f.b.get())) return Error::New("parse error");
      return Error();
    case Kind::kInt:
      if (!ParseInt(value, f.i.get())) return Error::New("parse error");
      return Error();
    case Kind::kDuration: {
      auto d = base::ParseDuration(value);
      if (!d.ok()) return Error::New("parse error");
      *f.d = *d;
      return Error();
    }
    case Kind::kFunc:
      return f.fn(value);
  }
  return Error();
}

// The returned error holds only the message, so a caller that prints it does not repeat the
// listing.
Error FlagSet::fail(const std::string& msg) const {
  out_ << msg << "\n";
  PrintUsage();
  return Error::New(msg);
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-", an empty string or any word without a leading dash ends flag reading and becomes
    // the first remaining argument.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    // Rejects three leading dashes ("---owner") and a missing name ("-=x").
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + a);
    }
    bool has_value = false;
    std::string value;
    // Splits at the first "=", so "-owner=a=b" gives "a=b" and "--owner=" gives an empty value.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // help and h count only when no flag of that name is declared. The listing is printed
      // without an error message, and ErrHelp lets callers tell this apart from a failure.
      if (name == "help" || name == "h") {
        PrintUsage();
        return ErrHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    // A bare boolean means true and never consumes the next argument; only "=false" or another "="
    // form can set it false.
    if (f.kind == Kind::kBool) {
      if (has_value) {
        if (set(f, value)) {
          return fail("invalid boolean value " + base::Quote(value) + " for -" + name +
                      ": parse error");
        }
      } else {
        *f.b = true;
      }
    } else {
      if (!has_value) {
        // The next argument is the value even if it starts with a dash, so "--owner -x" sets owner
        // to "-x".
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        value = args[++i];
      }
      if (Error err = set(f, value)) {
        return fail("invalid value " + base::Quote(value) + " for flag -" + name + ": " +
                    err.text());
      }
    }
    set_[name] = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Error();
}

void FlagSet::PrintUsage() const {
  out_ << "Usage of " << name_ << ":\n";
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    std::string type;
    switch (f.kind) {
      case Kind::kString: type = "string"; break;
      case Kind::kInt: type = "int"; break;
      case Kind::kDuration: type = "duration"; break;
      case Kind::kFunc: type = "value"; break;
      case Kind::kBool: break;
    }
    if (!type.empty()) line += " " + type;
    // Short names share the line with their help text; longer ones wrap.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string usage = f.usage;
    // Each newline becomes the six-character "\n    \t". Stepping p by 6 skips past that
    // insertion, so its own newline is not replaced again.
    for (size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6) {
      usage.replace(p, 1, "\n    \t");
    }
    line += usage;
    if (!f.def_text.empty()) {
      if (f.kind == Kind::kString) {
        line += " (default " + base::Quote(f.def_text) + ")";
      } else {
        line += " (default " + f.def_text + ")";
      }
    }
    out_ << line << "\n";
  }
}

// In each round, Parse stops at a positional, which is collected before Parse reruns on what
// follows. Values persist between rounds, so later occurrences win. After "--", the next word is
// collected whatever it looks like, and flag reading resumes after it. An error returns at once
// and drops the positionals gathered so far.
base::Result<std::vector<std::string>> parseFlags(FlagSet& fs, const std::vector<std::string>& args) {
  std::vector<std::string> positionals;
  std::vector<std::string> left = args;
  while (true) {
    if (Error err = fs.Parse(left)) return err;
    std::vector<std::string> rest = fs.Args();
    if (rest.empty()) return positionals;
    positionals.push_back(rest.front());
    left.assign(rest.begin() + 1, rest.end());
  }
}

Globals globals(FlagSet& fs) {
  // The environment is read when the flags are declared, not at parse time. A flag given on the
  // command line still replaces the value, and the listing shows it as the default.
  const char* server = std::getenv("VAULT_SERVER");
  const char* owner = std::getenv("VAULT_OWNER");
  Globals g;
  g.server = fs.String("server", server ? server : "", "vault server base URL");
  g.owner = fs.String("owner", owner ? owner : "", "owner namespace");
  return g;
}

}  // namespace vault::app
