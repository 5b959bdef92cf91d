#include "search/export.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "base/text.h"
#include "ui/console.h"

namespace search {

const std::array<std::string_view, 16> DisclaimerLines = {
    "=============================================================================",
    "",
    "THE ARTICLES IN THIS COLLECTION ARE SUPPLIED `AS THEY STAND`,",
    "FOR INFORMATION ONLY, WITH NO PROMISE OF ANY KIND THAT THEY",
    "ARE CORRECT, COMPLETE, CURRENT OR SUITED TO ANY PURPOSE.",
    "FOLLOWING THE ADVICE IN AN ARTICLE IS AT YOUR OWN RISK. TEST",
    "EVERY CHANGE ON A SPARE SYSTEM AND KEEP A BACKUP OF YOUR DATA",
    "BEFORE YOU TRY IT WHERE IT MATTERS. THE PUBLISHERS AND THE",
    "AUTHORS OF THE ARTICLES ACCEPT NO LIABILITY FOR ANY LOSS OR",
    "DAMAGE THAT COMES FROM THEIR USE, WHETHER DIRECT OR INDIRECT,",
    "INCLUDING LOST DATA, LOST TIME OR LOST INCOME, EVEN WHEN THEY",
    "WERE TOLD THAT SUCH DAMAGE WAS POSSIBLE. WHERE THE LAW DOES",
    "NOT ALLOW THIS LIMIT, IT APPLIES AS FAR AS THE LAW ALLOWS.",
    "",
    "Article data (c) 2026 its publishers.",
    "eof",
};

namespace {

platform::CommandRunner* command_runner = nullptr;

// Writes all of `bytes` to `fd`.
base::Status WriteAll(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::FromErrno(errno, what);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return base::Status::Ok();
}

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

// Replaces `name` in the current directory with a file holding `bytes`:
// written in full to a new file beside it, then renamed over it. rename()
// replaces a symbolic link planted under the name instead of following it.
base::Status WriteOut(const std::string& name, std::string_view bytes) {
  std::string temp = "." + name + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return base::FromErrno(errno, temp);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  base::Status status = WriteAll(fd, bytes, name);
  if (status.ok() && ::fchmod(fd, 0666 & ~mask) != 0) status = base::FromErrno(errno, name);
  if (status.ok() && ::fsync(fd) != 0) status = base::FromErrno(errno, name);
  if (::close(fd) != 0 && status.ok()) status = base::FromErrno(errno, name);
  if (status.ok() && ::rename(temp.c_str(), name.c_str()) != 0) {
    status = base::FromErrno(errno, name);
  }
  if (!status.ok()) ::unlink(temp.c_str());
  return status;
}

// A new directory only this user can enter, under $TMPDIR or /tmp.
base::Status MakePrivateDirectory(std::string& dir) {
  const char* base = ::getenv("TMPDIR");
  dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pelmora-view-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return base::FromErrno(errno, dir);
  return base::Status::Ok();
}

base::Status WriteNewFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::FromErrno(errno, path);
  base::Status status = WriteAll(fd, bytes, path);
  if (::close(fd) != 0 && status.ok()) status = base::FromErrno(errno, path);
  return status;
}

// Removes what viewing left: the file (already gone is fine) and the
// directory. Files a viewer put beside ours keep the directory; that is no
// reason to stop the program.
base::Status RemoveViewed(const std::string& path, const std::string& dir) {
  base::Status status;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) status = base::FromErrno(errno, path);
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST &&
      status.ok()) {
    status = base::FromErrno(errno, dir);
  }
  return status;
}

base::Status View(const std::string& name, std::string_view bytes) {
  std::string dir;
  RETURN_IF_ERROR(MakePrivateDirectory(dir));
  const std::string path = dir + "/" + name;
  base::Status status = WriteNewFile(path, bytes);
  if (!status.ok()) {
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    return status;
  }
  ui::RestoreScreen();
  if (command_runner == nullptr) {
    status = base::Status(base::kIllegalFunctionCall, "no command interpreter installed");
  } else {
    int exit_status = 0;
    status = command_runner->Run(ViewerCommand + " " + ShellQuote(path), {path, dir}, exit_status);
  }
  ui::DrawFrame();
  const base::Status removed = RemoveViewed(path, dir);
  return status.ok() ? removed : status;
}

void ShowWrittenNotice(const std::string& name) {
  ui::MoveCursor(25, 1);
  ui::SetColour(17, 4);
  const std::string notice =
      "File was written to " + name + ". Press any key to continue." + std::string(80, ' ');
  ui::WriteText(std::string_view(notice).substr(0, 80));
  ui::Tone(2600, 2);
  ui::Tone(1300, 2);
}

}  // namespace

void BuildDisclaimer() {
  Disclaimer.clear();
  for (std::string_view line : DisclaimerLines) {
    if (line == "eof") break;
    Disclaimer.append(line).append(CrLf);
  }
  std::replace(Disclaimer.begin(), Disclaimer.end(), '`', '"');
}

void InstallCommandRunner(platform::CommandRunner* runner) { command_runner = runner; }

base::Status ArticleFileName(const store::ArticleRecord& record, std::string& name) {
  const std::string number = base::Trim(store::Text(record.NUM));
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::string shown;
    for (char c : store::Text(record.NUM)) {
      shown += (c >= ' ' && c <= '~') ? c : '?';
    }
    return base::Status(base::kBadFileName,
                        "article number \"" + shown + "\" is not a number of digits");
  }
  name = "Q" + number + ".TXT";
  return base::Status::Ok();
}

base::Status ReadBody(store::TextFile& text, const store::ArticleRecord& record,
                      std::string& body) {
  const int32_t start = record.START;
  const int32_t length = record.LENGTH;
  if (length < 0) {
    return base::Status(
        base::kBadRecordNumber,
        "LENGTH " + std::to_string(length) + " of article " + base::Trim(store::Text(record.NUM)));
  }
  // LENGTH comes from the collection: a damaged record may ask for more
  // memory than there is, which must stop the program with its error rather
  // than an uncaught exception.
  std::string bytes;
  try {
    bytes.assign(static_cast<std::size_t>(length), ' ');
  } catch (const std::bad_alloc&) {
    return base::Status(base::kOutOfMemory, "LENGTH " + std::to_string(length) + " of article " +
                                                base::Trim(store::Text(record.NUM)));
  }
  RETURN_IF_ERROR(text.Read(start, std::span<char>(bytes.data(), bytes.size())));
  body = std::move(bytes);
  return base::Status::Ok();
}

std::string ArticleFileBytes(std::string_view body) {
  if (Disclaimer.empty()) BuildDisclaimer();
  std::string file;
  file.reserve(body.size() + static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) +
               CrLf.size() + Disclaimer.size());
  for (;;) {
    const std::size_t end = body.find('\n');
    file.append(body.substr(0, end)).append(CrLf);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  file.append(Disclaimer);
  return file;
}

base::Status ExportArticle(int16_t mode) {
  if (mode != 0 && mode != 1) {
    return base::Status(base::kIllegalFunctionCall, "export mode " + std::to_string(mode));
  }
  if (store::ArticleText == nullptr) {
    return base::Status(base::kBadFileNameOrNumber, "the article text file is not open");
  }
  if (mode == 0) ui::ClearTextArea();
  const store::ArticleRecord record = store::CurrentRecord;
  std::string name;
  RETURN_IF_ERROR(ArticleFileName(record, name));
  std::string body;
  RETURN_IF_ERROR(ReadBody(*store::ArticleText, record, body));
  std::string bytes;
  try {
    bytes = ArticleFileBytes(body);
  } catch (const std::bad_alloc&) {
    return base::Status(base::kOutOfMemory, name);
  }
  if (mode == 0) return View(name, bytes);
  RETURN_IF_ERROR(WriteOut(name, bytes));
  ShowWrittenNotice(name);
  return base::Status::Ok();
}

}  // namespace search
