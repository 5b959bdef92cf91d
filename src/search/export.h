// Article export: the article in CurrentRecord becomes the text file
// "Q" + number + ".TXT" with the disclaimer at its end, either written out to
// the current directory (the browser's F1) or shown by the viewer program
// (RETURN, retrieval by number). The file's bytes are those of
// article_file.h. Viewing writes the file into a private
// temporary directory, never into the current one, so a file the user wrote
// out is never touched by it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/command_runner.h"
#include "search/article_file.h"
#include "store/record.h"
#include "store/text_file.h"

namespace search {

// The viewer program, run with the file's path; the command line may name
// another. Not quoted: it may carry options of its own ("less -R").
inline std::string ViewerCommand = "viewer";

// The interpreter that runs the viewer. Until one is installed, viewing fails
// with kIllegalFunctionCall. The runner must outlive its use.
void InstallCommandRunner(platform::CommandRunner* runner);

// Exports CurrentRecord, its body read from store::ArticleText.
// Mode 1 writes the file out to the current directory: a temporary file
// beside it is written and then renamed over it, so a failure leaves an old
// file as it was and no partial one, and a link planted under the name is
// replaced, not followed. Then row 25 says where it went (17 on 4) and two
// tones sound; the caller waits for the key.
// Mode 0 clears the text area, writes the file into a fresh private
// directory, hands the screen back (RestoreScreen), runs ViewerCommand with
// the file's shell-quoted path, paints the frame again and removes the file
// and the directory (a viewer that already removed the file is fine).
// Fails with the name's, the read's, the file system's or the runner's
// error; after a failed viewer start the frame is painted again and the file
// removed all the same. Any other mode is kIllegalFunctionCall.
base::Status ExportArticle(int16_t mode);

}  // namespace search
