#include "cobbrel/cobbrel_stub.h"

#include <fstream>
#include <map>
#include <system_error>

#include "platform/files.h"

namespace cobbrel_stub {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kFolder[] = L"C:\\Windows\\SysWOW64\\TamblorNAS";

// Operation and exit-code pairs, as the script reads them.
std::map<int, int> read_answers(const fs::path& file) {
  // A missing file gives an empty map. Reading stops at the first pair that does not parse, and
  // emplace keeps the first code given for a repeated operation.
  std::map<int, int> answers;
  std::ifstream in(file);
  int operation = 0, code = 0;
  while (in >> operation >> code) answers.emplace(operation, code);
  return answers;
}

}  // namespace

// Nothing when the platform cannot map the drive path under the machine root.
std::optional<fs::path> tool_folder() { return platform::files::map_path(kFolder); }

std::string install() {
  platform::files::ensure_drive_c();
  const auto folder = tool_folder();
  if (!folder) return "drive C: is not mapped under the machine root";
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return "cannot create " + folder->string() + ": " + ec.message();
  fs::copy_file(COBBREL_SCRIPT, *folder / "Cobbrel.exe", fs::copy_options::overwrite_existing, ec);
  if (ec) return "cannot copy " + std::string(COBBREL_SCRIPT) + ": " + ec.message();
  // All permissions for the owner, plus read and execute for group and others, which is mode 0755.
  fs::permissions(*folder / "Cobbrel.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec, ec);
  if (ec) return "cannot make Cobbrel.exe executable: " + ec.message();
  // Removal errors are ignored, since an absent file is already cleared.
  fs::remove(*folder / "Cobbrel.log", ec);
  fs::remove(*folder / "Cobbrel.answers", ec);
  return {};
}

bool set_answer(int operation, int exit_code) {
  const auto folder = tool_folder();
  if (!folder) return false;
  const fs::path file = *folder / "Cobbrel.answers";
  // Reads, changes and rewrites the whole file, so the answers for other operations survive and
  // the file comes out sorted by operation.
  std::map<int, int> answers = read_answers(file);
  answers[operation] = exit_code;
  std::ofstream out(file, std::ios::trunc);
  for (const auto& [op, code] : answers) out << op << ' ' << code << '\n';
  return static_cast<bool>(out.flush());
}

std::vector<std::string> calls() {
  std::vector<std::string> lines;
  const auto folder = tool_folder();
  if (!folder) return lines;
  std::ifstream in(*folder / "Cobbrel.log");
  // A missing log gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace cobbrel_stub
