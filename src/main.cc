/*
 * Sets the version, takes a context from SignalContext, hands the arguments after the program name
 * to app::Run with stdout and stderr, then flushes both streams and returns Run's exit code.
 */
#include <iostream>
#include <vector>
#include <string>

#include "app/run.h"
#include "base/context.h"

int main(int argc, char** argv) {
  vault::app::Version = "0.1.14";
  vault::base::Context ctx = vault::base::SignalContext();
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = vault::app::Run(ctx, args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
