#include "search/export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "store/record.h"
#include "store/text_file.h"
#include "ui/console.h"
#include "ui/message.h"

namespace search {
namespace {

platform::CommandRunner* command_runner = nullptr;
platform::FileSystem* file_system = &platform::RealFileSystem();

// The private directories of viewing are named this and six random
// characters, under the temporary directory ($TMPDIR or /tmp, read at
// start-up).
constexpr std::string_view kViewDirectoryPrefix = "pelmora-view-";

// The interpreter's answers for a command it could not run at all: found but
// not executable (126), not found (127).
constexpr int kCannotExecute = 126;
constexpr int kNotFound = 127;

}  // namespace

// Blanks, digits, letters and a few marks stand in a shell word as they are;
// anything else goes inside single quotes.
std::string ShellQuote(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("/._-+,:=@%", c) != nullptr;
  });
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

namespace {

// Streams the article file of `record` into `file` and finishes it. A file
// left unfinished is removed when the caller drops it.
base::Status WriteInto(platform::NewFile& file, const store::ArticleRecord& record) {
  RETURN_IF_ERROR(scan::WriteArticleFile(
      *store::ArticleText, record, [&file](std::string_view bytes) { return file.Append(bytes); }));
  return file.Finish();
}

void ShowWrittenNotice(const std::string& name) {
  ui::MoveCursor(ui::kStatusRow, 1);
  ui::SetColour(ui::kSelectedCaption);
  ui::WriteText(ui::FullWidth("File was written to " + name + ". Press any key to continue."));
  ui::Tone(2600, 2);
  ui::Tone(1300, 2);
}

base::Status WriteOut(const std::string& name, const store::ArticleRecord& record) {
  std::unique_ptr<platform::NewFile> file;
  RETURN_IF_ERROR(file_system->CreateReplacement(name, file));
  RETURN_IF_ERROR(WriteInto(*file, record));
  ShowWrittenNotice(name);
  return base::Status::Ok();
}

// Runs the viewer on `path` with the keyword in its environment, the screen
// handed back meanwhile; `exit_status` is the interpreter's.
base::Status RunViewer(const std::string& viewer_command, const std::string& path,
                       const std::string& dir, std::string_view keyword, int& exit_status) {
  if (command_runner == nullptr) {
    return base::Status(base::kIllegalFunctionCall, "no command interpreter installed");
  }
  const platform::EnvironmentChanges environment = {
      {kKeywordVariable,
       keyword.empty() ? std::nullopt : std::optional<std::string>(std::string(keyword))}};
  return command_runner->Run(viewer_command + " " + ShellQuote(path), {path, dir}, environment,
                             exit_status);
}

base::Status View(const std::string& viewer_command, const std::string& name,
                  const store::ArticleRecord& record, std::string_view keyword) {
  std::string dir;
  RETURN_IF_ERROR(file_system->MakePrivateDirectory(kViewDirectoryPrefix, dir));
  const std::string path = dir + "/" + name;
  std::unique_ptr<platform::NewFile> file;
  base::Status status = file_system->CreateNew(path, file);
  if (status.ok()) status = WriteInto(*file, record);
  file.reset();
  if (!status.ok()) {
    // The first failure is the one to report; the directory is empty again.
    (void)file_system->RemoveDirectory(dir);
    return status;
  }

  ui::RestoreScreen();
  int exit_status = 0;
  status = RunViewer(viewer_command, path, dir, keyword, exit_status);
  ui::DrawFrame();
  // A viewer that removed the file is fine; what it left beside it keeps the
  // directory, and that is no reason to stop either.
  base::Status removed = file_system->Remove(path);
  const base::Status removed_dir = file_system->RemoveDirectory(dir);
  if (removed.ok()) removed = removed_dir;
  RETURN_IF_ERROR(status);
  RETURN_IF_ERROR(removed);
  // The interpreter ran but the viewer never did: saying nothing would pass
  // for a viewer that showed the article. How a viewer that did run ended is
  // its own business.
  if (exit_status == kCannotExecute || exit_status == kNotFound) {
    ui::ShowMessage("Viewer program " + ViewerName(viewer_command) + " could not be started");
  }
  return base::Status::Ok();
}

}  // namespace

void InstallCommandRunner(platform::CommandRunner* runner) { command_runner = runner; }

void InstallFileSystem(platform::FileSystem* files) {
  file_system = files != nullptr ? files : &platform::RealFileSystem();
}

std::string ViewerName(std::string_view command) {
  const std::size_t start = command.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  command.remove_prefix(start);
  return std::string(command.substr(0, command.find_first_of(" \t")));
}

base::Status ExportArticle(const ProgramState& state, ExportMode mode, std::string_view keyword) {
  if (mode != ExportMode::kView && mode != ExportMode::kWriteOut) {
    return base::Status(base::kIllegalFunctionCall,
                        "export mode " + std::to_string(static_cast<int>(mode)));
  }
  if (store::ArticleText == nullptr) {
    return base::Status(base::kBadFileNameOrNumber, "the article text file is not open");
  }
  if (mode == ExportMode::kView) ui::ClearTextArea();
  const store::ArticleRecord record = state.CurrentRecord;
  std::string name;
  RETURN_IF_ERROR(scan::ArticleFileName(record, name));
  if (mode == ExportMode::kView) return View(state.ViewerCommand, name, record, keyword);
  return WriteOut(name, record);
}

}  // namespace search
