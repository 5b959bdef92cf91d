// Article export: the article in CurrentRecord becomes its article file
// (scan/article_file.h), either written out to the current directory (the
// browser's F1) or shown by the viewer program (RETURN, retrieval by number).
// Viewing writes the file into a private temporary directory, never into the
// current one, so a file the user wrote out is never touched by it. Every
// file is written through the installed platform::FileSystem.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/command_runner.h"
#include "platform/file_system.h"
#include "scan/article_file.h"
#include "search/program_state.h"
#include "ui/browser.h"

namespace search {

// What ExportArticle does with the article file (the browser names them, as
// RETURN and F1 choose them).
using ExportMode = ui::ExportMode;

// `word` as one word of a shell command line: as it stands when it holds
// only letters, digits and a few marks ("/._-+,:=@%"), else in single quotes.
std::string ShellQuote(std::string_view word);

// The environment variable that hands the viewer the keyword of the search
// whose hit it shows (through the command runner: the program's own
// environment never holds it).
inline constexpr const char* kKeywordVariable = "PELMORA_KEYWORD";

// The interpreter that runs the viewer. Until one is installed, viewing fails
// with kIllegalFunctionCall. The runner must outlive its use.
void InstallCommandRunner(platform::CommandRunner* runner);

// The file system the export writes through; nullptr puts back the real one,
// which is installed from the start. It must outlive its use.
void InstallFileSystem(platform::FileSystem* file_system);

// The program name of a viewer command line: its first blank-separated word.
std::string ViewerName(std::string_view command);

// Exports state.CurrentRecord, its body read from store::ArticleText.
//
// kWriteOut replaces the file in the current directory atomically
// (FileSystem::CreateReplacement: a failure leaves an old file as it was and
// no partial one, and a link planted under the name is replaced, not
// followed). Then row 25 says where it went (17 on 4) and two tones sound;
// the caller waits for the key.
//
// kView clears the text area, writes the file into a fresh private
// directory, hands the screen back (RestoreScreen), runs state.ViewerCommand with
// the file's shell-quoted path, paints the frame again and removes the file
// and the directory (a viewer that already removed the file is fine). The
// viewer finds `keyword` in its environment as PELMORA_KEYWORD when it is
// not empty (a search's hit); otherwise the variable is unset for it. When
// the interpreter reports that the viewer could not be run at all (exit
// status 126 or 127), "Viewer program <name> could not be started" is shown
// with ShowMessage after the repaint and the removal; any other exit status
// is not examined.
//
// Fails with the name's, the read's, the file system's or the runner's
// error; after a failed viewer start the frame is painted again and the file
// removed all the same.
base::Status ExportArticle(const ProgramState& state, ExportMode mode,
                           std::string_view keyword = {});

}  // namespace search
