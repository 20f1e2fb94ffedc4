// The dispatcher: turns the command line into one command handler call and
// decides the process exit code.
#ifndef VAULT_APP_RUN_H_
#define VAULT_APP_RUN_H_

#include <functional>
#include <map>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vault::app {

// The program version; the entry point sets it before anything runs.
extern std::string Version;

// The server used when no flag, environment variable or pin names one.
inline constexpr const char* kDefaultServer = "http://127.0.0.1:8787";

// The main usage text, ending with a newline.
const std::string& usageText();

// An error that ends the process with `code` and prints nothing more.
struct exitCodeError {
  int code = 1;
};
base::Error ExitCode(int code);

// Every command handler has this shape: the context, the arguments after
// its command word(s), and the writer for standard output.
using Handler = std::function<base::Error(const base::Context&, const std::vector<std::string>&,
                                          std::ostream&)>;

int Run(const base::Context& ctx, const std::vector<std::string>& args, std::ostream& stdout_,
        std::ostream& stderr_);

// Run over a given command table (Run passes the program's own).
int dispatch(const base::Context& ctx, const std::vector<std::string>& args,
             std::ostream& stdout_, std::ostream& stderr_,
             const std::map<std::string, Handler>& table);

}  // namespace vault::app

#endif  // VAULT_APP_RUN_H_
