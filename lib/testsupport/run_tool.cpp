// Runs a built tool as a whole program, through the shell, with its output
// caught in files.
#include <cstdlib>
#include <string>

#include "testsupport.h"

namespace testsupport {

using boardgen::TempBoard;
using boardgen::read_file;
using boardgen::shell_quoted;
using boardgen::write_file;

// Without QAVO_BINARY_DIR the path is relative, for example ./tools/nidrel/nidrel, and run_tool
// looks it up only after changing to cwd.
std::string tool_path(const std::string &name) {
  const char *bin = std::getenv("QAVO_BINARY_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/tools/" + name + "/" + name;
}

ToolResult run_tool(const std::string &path, const std::vector<std::string> &args,
                    const std::string &stdin_text, const std::string &cwd,
                    const std::vector<std::pair<std::string, std::string>> &env) {
  ToolResult result;
  TempBoard io;
  std::string in = io.file("stdin"), out = io.file("stdout"), err = io.file("stderr"),
              status = io.file("status");
  if (io.path.empty() || !write_file(in, stdin_text)) return result;
  std::string command = "(";
  if (!cwd.empty()) command += "cd " + shell_quoted(cwd) + " && ";
  command += "exec env";
  // No run reads the machine's /etc/qavo/qavo.conf unless a test names a
  // file of its own (a later assignment wins).
  std::string assignments = " QAVO_CONF=";  // env takes every -u before the first assignment
  for (const auto &[name, value] : env) {
    if (!name.empty() && name[0] == '-') {
      command += " -u " + shell_quoted(name.substr(1));
    } else {
      assignments += " " + shell_quoted(name + "=" + value);
    }
  }
  command += assignments;
  command += " " + shell_quoted(path);
  for (const std::string &arg : args) command += " " + shell_quoted(arg);
  command += " <" + shell_quoted(in) + " >" + shell_quoted(out) + " 2>" + shell_quoted(err) + "); echo $? >" +
             shell_quoted(status);
  if (std::system(command.c_str()) == -1) return result;
  result.out = read_file(out);
  result.err = read_file(err);
  std::string code = read_file(status);
  if (!code.empty()) result.status = std::atoi(code.c_str());
  return result;
}

}  // namespace testsupport
