#include "test_support.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace {
Tool the_tool;

// Appends a line "KIND<tab>platform.Suite.Test<tab>reason" for every skipped
// test to the file named by LINKLIST_SKIP_LOG, so that tests/run-all can list
// the skips again at the end of a run: KIND is "by design" for a case that
// shows what only Linux has, skipped under Wine (see kLinuxOnly), and
// "missing" for every other skip, a part the machine lacks.
class SkipRecorder : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    const char* log = std::getenv("LINKLIST_SKIP_LOG");
    const testing::TestResult& result = *test.result();
    if (!result.Skipped() || log == nullptr || *log == '\0') return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      if (result.GetTestPartResult(i).skipped()) {
        if (!reason.empty()) reason += " ";
        reason += result.GetTestPartResult(i).message();
      }
    }
    for (char& c : reason) {
      if (c == '\n' || c == '\t') c = ' ';
    }
    bool by_design = reason.compare(0, std::strlen(kLinuxOnly), kLinuxOnly) == 0;
    if (by_design) reason.erase(0, std::strlen(kLinuxOnly));
    // The prefix ctest gives the tests of a program run against the tool;
    // a Linux program given no tool (the unit tests) has none, and every
    // Windows program has one.
    const char* platform = kNativeWindows          ? "native."
                           : the_tool.path.empty() ? ""
                           : the_tool.windows()    ? "windows."
                                                   : "linux.";
    std::string line = std::string(by_design ? "by design" : "missing") + "\t" + platform +
                       test.test_suite_name() + "." + test.name() + "\t" + reason + "\n";
    // The list of skips is a courtesy; the test's own result stands.
    append_line(log, line);
  }
};
}  // namespace

const Tool& tool() { return the_tool; }

std::string why_not_under_wine() {
  return tool().windows() ? "" : "these cases are for linklist.exe under Wine";
}

std::string why_no_helper() {
  if (!tool().windows()) return why_not_under_wine();
  return tool().helper.empty() ? "the Windows helper was not built (no MinGW-w64 compiler)" : "";
}

namespace {

// Takes the tool under test (see Tool) from the test program's command
// line. A relative path is taken against the folder the program starts in,
// and a loader named without a folder is looked up on the PATH: every run
// starts in a scratch folder of its own.
void take_tool_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* flag) -> std::optional<std::string> {
      std::size_t n = std::strlen(flag);
      if (arg.compare(0, n, flag) != 0) return std::nullopt;
      return arg.substr(n);
    };
    auto absolute = [](const std::string& path) {
      return path.empty() ? path : fs::absolute(path).string();
    };
    if (auto v = value("--tool=")) the_tool.path = absolute(*v);
    if (auto v = value("--wine=")) {
      std::string found = v->find('/') == std::string::npos ? find_program(*v) : "";
      the_tool.wine = found.empty() ? absolute(*v) : found;
    }
    if (auto v = value("--wineprefix=")) the_tool.wineprefix = absolute(*v);
    if (auto v = value("--locales=")) the_tool.locales = absolute(*v);
    if (auto v = value("--helper=")) the_tool.helper = absolute(*v);
  }
  start_harness();
  testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder);
}

}  // namespace

// The one main of every test program: GoogleTest's flags, then the tool's.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  take_tool_arguments(argc, argv);
  return RUN_ALL_TESTS();
}

fs::path host_path(const fs::path& dir, const std::string& name) {
  if (!tool().windows()) return dir / fs::u8path(name);
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return dir / fs::u8path(path);
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(verbatim(path), std::ios::binary | std::ios::trunc)
      .write(bytes.data(), bytes.size());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(verbatim(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string expanded(std::string text, const Markers& markers) {
  for (const auto& [marker, value] : markers) {
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

std::string test_name(const std::string& text) {
  std::string name;
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::string escaped(const std::string& bytes) {
  std::string out;
  char hex[8];
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";  // keep lines apart in the message
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
