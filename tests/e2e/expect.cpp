/*
 * Judges a program's output with outside tools. shell_on hands the text to a shell command through
 * a temporary file, and valid_json_lines and valid_junit turn the command's result into a gtest
 * assertion that carries what the tool printed. valid_junit checks the schema first, so the
 * reader's listing is compared with the expected cases just for documents that passed it.
 */
#include "e2e/expect.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <fstream>

namespace e2e {

bool suite_runs_processes() {
  const char* isolation = std::getenv("TESTRUN_ISOLATE");
  return isolation != nullptr && std::string_view(isolation) == "process";
}

ShellResult shell_on(const std::string& command, const std::string& input) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/input";
  {
    // The scope closes the stream, so the whole input is in the file before the command opens it.
    std::ofstream f(path, std::ios::binary);
    f << input;
  }
  // `set --` makes the path the shell's $1, which the commands below quote as "$1".
  const std::string full = "set -- '" + path + "'; " + command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  // With no pipe the loop is skipped and the status stays -1, so a shell that could not start
  // gives ok == false and no output.
  while (pipe != nullptr) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, pipe);
    if (n == 0) break;
    out.append(buf, n);
  }
  // A wait status of 0 means exit code 0; another exit code or death by a signal gives a nonzero
  // one.
  const int status = pipe ? ::pclose(pipe) : -1;
  // The file goes first, since a directory must be empty to be removed.
  std::remove(path.c_str());
  std::remove(dir.c_str());
  return {status == 0, out};
}

::testing::AssertionResult valid_json_lines(const std::string& text) {
  // `wc -l` counts line feeds, so an unended last line would go uncounted. Empty text would pass
  // below: `all` holds for an empty array, and 0 values equal 0 lines.
  if (text.empty() || text.back() != '\n') return ::testing::AssertionFailure() << "no final line feed";
  // jq reads the stream once; as many compact values as lines, all objects, means one object
  // per line.
  const ShellResult r = shell_on(
      "jq -e -s 'all(type == \"object\")' \"$1\" >/dev/null && "
      "test \"$(jq -c . \"$1\" | wc -l)\" = \"$(wc -l < \"$1\")\"",
      text);
  if (r.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not one JSON object per line: " << r.out << "\n" << text.substr(0, 2000);
}

::testing::AssertionResult valid_junit(const std::string& document, const std::string& expected_cases) {
  const ShellResult schema =
      shell_on("xmllint --noout --schema '" SOURCE_DIR "/tests/e2e/junit-10.xsd' \"$1\"", document);
  if (!schema.ok) return ::testing::AssertionFailure() << "schema: " << schema.out << "\n" << document;
  // The shell has the script in single quotes, so the Python inside uses double quotes alone. The
  // first result of a case decides its word, and a case without results is "ok". An attempt of
  // type T with message "a", line feed, "b" and some output adds " flakyFailure(T, a|b, output)".
  const ShellResult reader = shell_on(
      "/usr/bin/python3 -c 'import sys\n"
      "from junitparser import JUnitXml, Failure, Skipped, Element, Attr\n"
      "class Attempt(Element):\n"
      "  message = Attr()\n"
      "  type = Attr()\n"
      "class FlakyFailure(Attempt):\n"
      "  _tag = \"flakyFailure\"\n"
      "class RerunFailure(Attempt):\n"
      "  _tag = \"rerunFailure\"\n"
      "for suite in JUnitXml.fromfile(sys.argv[1]):\n"
      "  for case in suite:\n"
      "    kinds = [\"failure\" if isinstance(r, Failure) else \"skipped\" if isinstance(r, Skipped) else \"other\" for r in case.result]\n"
      "    line = case.classname + \".\" + case.name + \":\" + (kinds[0] if kinds else \"ok\")\n"
      "    for kind in (FlakyFailure, RerunFailure):\n"
      "      for a in case.iterchildren(kind):\n"
      "        out = a._elem.find(\"system-out\")\n"
      "        line += \" \" + kind._tag + \"(\" + a.type + \", \" + (a.message or \"\").replace(chr(10), \"|\") + \", \" + (\"output\" if out is not None and out.text else \"no output\") + \")\"\n"
      "    print(line)\n"
      "' \"$1\"",
      document);
  if (!reader.ok) return ::testing::AssertionFailure() << "reader: " << reader.out;
  if (reader.out != expected_cases) {
    return ::testing::AssertionFailure() << "reader saw:\n" << reader.out << "expected:\n" << expected_cases;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
