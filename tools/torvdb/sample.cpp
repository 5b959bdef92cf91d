#include "sample.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "interrupt.h"
#include "progress.h"
#include "source.h"
#include "store/change_outcome.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

// Every name below is made up.
struct Product {
  std::string_view name;
  std::string_view versions[4];
};

constexpr Product kProducts[] = {
    {"Quillon Write", {"1.0", "2.0", "2.1", "3.0"}},
    {"Marrowby Ledger", {"4.0", "4.0a", "5.0", "5.1"}},
    {"Tessaline Draw", {"1.2", "2.0", "2.5", "3.1"}},
    {"Corvane Base", {"2.0", "2.1", "3.0", "3.5"}},
    {"Ostrel Mail", {"1.0", "1.1", "2.0", "2.2"}},
    {"Fenwick Terminal", {"3.0", "3.1", "4.0", "4.2"}},
    {"Pavane Press", {"1.0", "1.5", "2.0", "2.0b"}},
    {"Lumenoak Chart", {"2.0", "3.0", "3.1", "4.0"}},
    {"Brackwater Project", {"1.0", "2.0", "3.0", "4.0"}},
    {"Sillimer Paint", {"1.0", "1.1", "1.2", "2.0"}},
    {"Harrowgate Schedule", {"2.0", "2.1", "2.2", "3.0"}},
    {"Tamsin Forms", {"1.0", "1.0a", "2.0", "2.1"}},
    {"Veldt Accounts", {"5.0", "5.5", "6.0", "6.1"}},
    {"Orrin Network Client", {"1.0", "2.0", "2.1", "3.0"}},
    {"Kettleby Fax", {"1.1", "1.2", "2.0", "2.5"}},
    {"Wyvernet Gateway", {"1.0", "1.5", "2.0", "2.3"}},
    {"Glimmerline Fonts", {"1.0", "2.0", "2.1", "3.0"}},
    {"Ambrel Tutor", {"1.0", "1.1", "2.0", "2.2"}},
    {"Calloway C Compiler", {"6.0", "6.1", "7.0", "7.1"}},
    {"Pendrel BASIC", {"1.0", "1.1", "4.5", "7.0"}},
    {"Nimbrel Backup", {"2.0", "3.0", "3.2", "4.0"}},
    {"Quorrel Virus Guard", {"1.0", "2.0", "2.5", "3.0"}},
    {"Sorrel Sound Kit", {"1.0", "1.5", "2.0", "2.1"}},
    {"Thistle Pointing Device Driver", {"7.0", "8.0", "8.2", "9.0"}},
    {"Umberlin Slides", {"2.0", "3.0", "3.1", "4.0"}},
    {"Darrow Card File", {"1.0", "1.2", "1.3", "2.0"}},
    {"Felspar Atlas", {"1.0", "2.0", "2.0a", "3.0"}},
    {"Mirelle Music Studio", {"1.0", "1.1", "2.0", "2.5"}},
    {"Jessamy Publisher", {"1.0", "2.0", "3.0", "3.5"}},
    {"Ravelin Server", {"3.0", "3.1", "4.0", "4.1"}},
};

constexpr std::string_view kSystems[] = {
    "Halden DOS 4.2", "Halden DOS 5.1",        "Halden DOS 6.0",      "Tarn OS 2.4",
    "Tarn OS 3.0",    "Basalt 32 1.1",         "Basalt 32 2.0",       "Corrie Unix 4.3",
    "Meridel 3.2",    "Meridel 3.3 Workgroup", "Kestrin Desktop 1.0", "Kestrin Server 1.0",
};

constexpr std::string_view kActions[] = {
    "printing",  "saving",     "opening",   "closing",  "importing", "exporting",
    "sorting",   "copying",    "pasting",   "deleting", "renaming",  "installing",
    "upgrading", "restoring",  "scrolling", "merging",  "sending",   "receiving",
    "searching", "formatting", "compiling", "linking",  "indexing",  "backing up",
};
constexpr std::string_view kVerbs[] = {
    "print", "save",    "open",   "close",   "import",  "export",  "sort",   "copy",
    "paste", "delete",  "rename", "install", "upgrade", "restore", "scroll", "merge",
    "send",  "receive", "search", "format",  "compile", "link",    "index",  "back up",
};
constexpr std::string_view kObjects[] = {
    "a document",        "a spreadsheet",     "the address list", "a report",
    "a drawing",         "the mail folder",   "a large file",     "the phone list",
    "a template",        "the default style", "a database table", "the print queue",
    "a macro",           "a chart",           "the project plan", "an invoice",
    "the font list",     "a bitmap",          "a form letter",    "a memo",
    "the startup group", "a network share",   "the modem setup",  "a label sheet",
};
constexpr std::string_view kTitleObjects[] = {
    "Documents",    "Spreadsheets", "Reports",      "Drawings", "Mail Folders", "Large Files",
    "Templates",    "Styles",       "Tables",       "Macros",   "Charts",       "Invoices",
    "Fonts",        "Bitmaps",      "Form Letters", "Labels",   "Envelopes",    "Footnotes",
    "Page Numbers", "Headers",      "Columns",      "Queries",  "Indexes",      "Address Lists",
};
constexpr std::string_view kTitleVerbs[] = {
    "Print",  "Save",   "Open",  "Import", "Export", "Sort",   "Copy",    "Paste",
    "Delete", "Rename", "Merge", "Send",   "Search", "Format", "Restore", "Link",
};
constexpr std::string_view kDevices[] = {
    "a dot matrix printer", "a laser printer",      "a plotter",      "a network printer",
    "a colour display",     "a monochrome display", "a serial mouse", "a fax modem",
    "a tape drive",         "a second hard disk",   "a floppy disk",  "a sound card",
};
constexpr std::string_view kTitleDevices[] = {
    "Dot Matrix Printers", "Laser Printers",      "Plotters",     "Network Printers",
    "Colour Displays",     "Monochrome Displays", "Serial Mice",  "Fax Modems",
    "Tape Drives",         "Second Hard Disks",   "Floppy Disks", "Sound Cards",
};
constexpr std::string_view kSymptoms[] = {
    "the program stops responding",
    "the screen goes blank",
    "the last page is not printed",
    "an out of memory message appears",
    "the file is saved with a length of zero bytes",
    "characters above 127 are shown as blanks",
    "the cursor jumps to the top of the page",
    "the system must be restarted",
    "the status bar shows the wrong page count",
    "the operation takes several minutes",
    "a general protection error occurs",
    "the disk light stays on",
    "the text is printed in the wrong font",
    "the list is sorted in the wrong order",
    "the dialog box cannot be closed",
    "the changes are lost",
};
constexpr std::string_view kErrors[] = {
    "Insufficient memory", "File not found",      "Path not found",    "Disk full",
    "Access denied",       "Printer not ready",   "Invalid parameter", "Sharing violation",
    "Read fault",          "Write protect error", "Stack overflow",    "Bad command",
};
constexpr std::string_view kCauses[] = {
    "the setup program copies an older version of the driver",
    "the temporary directory is on a drive that is full",
    "two programs try to use the same interrupt",
    "the configuration file sets too few file handles",
    "the expanded memory manager is not loaded",
    "the printer driver does not reserve enough memory for the page",
    "the network redirector closes the file too early",
    "a counter in the program overflows after 32767 records",
    "the font cache is damaged",
    "the path in the initialization file is longer than 64 characters",
    "the serial port is set to the wrong speed",
    "the program reads the date in the wrong format",
};
constexpr std::string_view kSteps[] = {
    "Quit all programs and restart the computer.",
    "Open the configuration file with a text editor.",
    "Increase the FILES setting to at least 40.",
    "Delete the temporary files in the temporary directory.",
    "Run the setup program again and choose Custom.",
    "Remove the line that loads the old driver.",
    "Choose Options from the File menu, then choose Printer Setup.",
    "Select the Compatibility check box and choose OK.",
    "Copy the new driver from the second setup disk.",
    "Set the paper size to match the paper in the printer.",
    "Turn off the background printing option.",
    "Save the file under a new name and close it.",
    "Check that the drive has at least 2 megabytes free.",
    "Reinstall the network client with the default settings.",
};
constexpr std::string_view kFillers[] = {
    "This behaviour is by design.",
    "The problem does not occur with earlier versions.",
    "This problem was corrected in the next maintenance release.",
    "For more information, see the chapter on printing in the user guide.",
    "The same steps apply to the network edition.",
    "Other programs may show the same behaviour when they share the driver.",
    "A copy of the updated driver is available from product support.",
    "We are researching this problem and will post new information here as it becomes available.",
    "Performance may be slower while the index is rebuilt.",
    "Keep a backup copy of the file before you try these steps.",
    "The setting is stored in the initialization file in the program directory.",
    "Large files need more memory than small ones.",
};
constexpr std::string_view kAdverbs[] = {
    "sometimes",           "always",         "only on the first attempt",
    "after a few minutes", "intermittently", "every time",
};

// Lines of a body are wrapped before this column.
constexpr std::size_t kLineWidth = 72;

// Appends `text` (one long line) to `out` wrapped at kLineWidth, then a
// line feed.
void AppendWrapped(std::string& out, std::string_view text) {
  std::size_t column = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t length = end - pos;
    if (column > 0 && column + 1 + length > kLineWidth) {
      out += '\n';
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out.append(text.substr(pos, length));
    column += length;
    pos = end + 1;
  }
  out += '\n';
}

std::string Capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// `title` cut to `width` at its last blank within it (or at `width` when it
// has none); a title that fits stays whole.
void CutAtBlank(std::string& title, std::size_t width) {
  if (title.size() <= width) return;
  title.resize(width);
  const std::size_t blank = title.find_last_of(' ');
  title.resize(blank == std::string::npos ? width : blank);
}

// The title patterns, drawn with equal chances (the last line twice). Each
// {slot} is filled in turn, left to right, by SampleGenerator::TitleWord.
constexpr std::string_view kSlowTitle = "Slow Performance {Action} {object} over the Network";
constexpr std::string_view kTitlePatterns[] = {
    "Cannot {verb} {object} After Upgrade",
    "\"{error}\" When {Action} {object}",
    "{object} Print Incorrectly on {device}",
    "How to {verb} {object} in {product}",
    "{product} Stops Responding When {Action}",
    "Error {code} with {device}",
    "Setup Fails to Detect {device}",
    kSlowTitle,
    "{product} {version} Loses {object} Saved to {device}",
    "Printing {object} from {product} Takes Several Minutes",
    "Wrong Date Shown in {object} After Year Change",
    "{object} Cannot Be Opened from a Network Drive",
    "Keyboard Shortcuts for {verb} in {product}",
    "Memory Requirements of {product} {version}",
    "Mouse Pointer Disappears While {Action} {object}",
    "{product} Setup Asks for Disk {disk} Twice",
    "Characters Missing When Printing to {device}",
    "Questions and Answers about {product}",
    kSlowTitle,
};

}  // namespace

SampleGenerator::SampleGenerator(int64_t articles, uint64_t seed, int64_t text_size)
    : articles_(std::clamp<int64_t>(articles, 1, kMaxSampleArticles)),
      state_(seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull),
      scale_(1.0) {
  // The natural mix averages about 1250 bytes a body.
  constexpr double kNaturalMean = 1250.0;
  if (text_size > 0) scale_ = static_cast<double>(text_size) / (articles_ * kNaturalMean);
}

// SplitMix64: small, fast, and the same on every machine.
uint64_t SampleGenerator::NextRandom() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

uint64_t SampleGenerator::Below(uint64_t bound) { return bound == 0 ? 0 : NextRandom() % bound; }

// Numbers rise with random gaps so that the last one still fits six digits;
// the first has one digit and the last six. A million articles use every
// number from 0 to 999999.
std::string SampleGenerator::NextNumber() {
  constexpr int64_t kHighest = 999999;
  const int64_t remaining = articles_ - index_;  // this one included
  const int64_t lowest = articles_ == kMaxSampleArticles ? 0 : 1;
  const int64_t floor = last_number_ < 0 ? lowest : last_number_ + 1;
  const int64_t ceiling = kHighest - (remaining - 1);
  int64_t number;
  if (index_ == 0) {
    number = floor + static_cast<int64_t>(
                         Below(static_cast<uint64_t>(std::min<int64_t>(9, ceiling) - floor + 1)));
  } else if (remaining == 1) {
    const int64_t from = std::max<int64_t>(floor, 100000);
    number = from + static_cast<int64_t>(Below(
                        static_cast<uint64_t>(std::min<int64_t>(from + 999, kHighest) - from + 1)));
  } else {
    const int64_t mean_gap = (ceiling - floor) / remaining;
    number = floor + static_cast<int64_t>(Below(static_cast<uint64_t>(2 * mean_gap + 1)));
    number = std::min(number, ceiling);
  }
  last_number_ = number;
  return std::to_string(number);
}

void SampleGenerator::MakeTitle(SampleArticle& article) {
  std::string title;
  for (int attempt = 0; attempt < 4; ++attempt) {
    title = ExpandTitle(kTitlePatterns[Below(std::size(kTitlePatterns))], article);
    if (title.size() <= kTitleWidth) break;
  }
  CutAtBlank(title, kTitleWidth);
  article.title = std::move(title);
}

std::string SampleGenerator::ExpandTitle(std::string_view pattern, const SampleArticle& article) {
  std::string title;
  while (!pattern.empty()) {
    const std::size_t open = pattern.find('{');
    title.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('}', open);
    title.append(TitleWord(pattern.substr(open + 1, close - open - 1), article));
    pattern.remove_prefix(close + 1);
  }
  return title;
}

std::string SampleGenerator::TitleWord(std::string_view slot, const SampleArticle& article) {
  if (slot == "verb") return std::string(Pick(kTitleVerbs));
  if (slot == "object") return std::string(Pick(kTitleObjects));
  if (slot == "device") return std::string(Pick(kTitleDevices));
  if (slot == "error") return std::string(Pick(kErrors));
  if (slot == "Action") return Capitalised(Pick(kActions));
  if (slot == "product") return article.product;
  if (slot == "version") return article.version;
  if (slot == "code") return std::to_string(100 + Below(900));
  return std::to_string(2 + Below(5));  // "disk"
}

void SampleGenerator::Sentence(std::string& out, std::string_view product) {
  switch (Below(10)) {
    case 0:
      out.append("When you ")
          .append(Pick(kVerbs))
          .append(" ")
          .append(Pick(kObjects))
          .append(" in ")
          .append(product)
          .append(", ")
          .append(Pick(kSymptoms))
          .append(".");
      break;
    case 1:
      out.append("The message \"")
          .append(Pick(kErrors))
          .append("\" appears ")
          .append(Pick(kAdverbs))
          .append(" while ")
          .append(Pick(kActions))
          .append(" ")
          .append(Pick(kObjects))
          .append(".");
      break;
    case 2:
      out.append("This happens because ").append(Pick(kCauses)).append(".");
      break;
    case 3:
      out.append("If you use ")
          .append(Pick(kDevices))
          .append(", ")
          .append(Pick(kSymptoms))
          .append(" ")
          .append(Pick(kAdverbs))
          .append(".");
      break;
    case 4:
      out.append(Pick(kSteps));
      break;
    case 5:
    case 6:
      out.append(Pick(kFillers));
      break;
    case 7:
      out.append("To ")
          .append(Pick(kVerbs))
          .append(" ")
          .append(Pick(kObjects))
          .append(" without this problem, use ")
          .append(Pick(kDevices))
          .append(" instead.");
      break;
    case 8:
      out.append(Capitalised(Pick(kActions)))
          .append(" ")
          .append(Pick(kObjects))
          .append(" on ")
          .append(Pick(kDevices))
          .append(" works as expected.");
      break;
    default:
      out.append("The problem was reported with ")
          .append(Pick(kSystems))
          .append(" and ")
          .append(Pick(kDevices))
          .append(".");
      break;
  }
}

int64_t SampleGenerator::BodyTarget() {
  const uint64_t roll = Below(1000);
  int64_t target;
  if (roll < 50) {
    target = 80 + static_cast<int64_t>(Below(220));
  } else if (roll < 750) {
    target = 300 + static_cast<int64_t>(Below(800));
  } else if (roll < 950) {
    target = 1100 + static_cast<int64_t>(Below(1300));
  } else if (roll < 995) {
    target = 2400 + static_cast<int64_t>(Below(3600));
  } else {
    target = 12000 + static_cast<int64_t>(Below(28000));
  }
  return static_cast<int64_t>(static_cast<double>(target) * scale_);
}

void SampleGenerator::MakeBody(SampleArticle& article, int64_t target) {
  std::string& body = article.body;
  body.clear();
  if (target <= 0) return;
  std::string paragraph;
  auto add_paragraph = [&](int sentences) {
    paragraph.clear();
    for (int i = 0; i < sentences; ++i) {
      if (i > 0) paragraph += ' ';
      Sentence(paragraph, article.product);
    }
    AppendWrapped(body, paragraph);
  };
  if (target < 400) {
    add_paragraph(1 + static_cast<int>(Below(3)));
    return;
  }
  body.append("SYMPTOMS\n\n");
  add_paragraph(2 + static_cast<int>(Below(2)));
  body.append("\nCAUSE\n\n");
  paragraph.assign("This happens because ").append(Pick(kCauses)).append(".");
  AppendWrapped(body, paragraph);
  body.append("\nRESOLUTION\n\nTo work around this problem, do the following:\n\n");
  const int steps = 2 + static_cast<int>(Below(4));
  for (int i = 1; i <= steps; ++i) {
    body.append(std::to_string(i)).append(". ").append(Pick(kSteps)).append("\n");
  }
  if (static_cast<int64_t>(body.size()) < target) body.append("\nMORE INFORMATION\n");
  while (static_cast<int64_t>(body.size()) < target) {
    body += '\n';
    add_paragraph(3 + static_cast<int>(Below(5)));
  }
}

bool SampleGenerator::Next(SampleArticle& article) {
  if (index_ >= articles_) return false;
  // Fixed places for the unusual articles, all different once there are ten
  // or more articles.
  const auto at = [&](int tenth) { return articles_ >= 10 && index_ == articles_ * tenth / 10; };

  article.number = NextNumber();
  const Product& product = kProducts[Below(std::size(kProducts))];
  article.product = std::string(product.name);
  article.version = std::string(product.versions[Below(4)]);
  article.os = std::string(Pick(kSystems));
  MakeTitle(article);
  int64_t target = BodyTarget();

  if (at(1)) target = std::max<int64_t>(target, 600);  // CR LF line ends, below
  if (at(2)) target = 40000;                           // longer than 32767 bytes
  if (at(3)) target = 0;                               // the empty body
  if (at(4)) article.title = "Two  Blanks in a Row in " + std::string(product.name);
  if (at(5)) {
    article.title = "Setup Stops with a Read Error on the Second Disk If the System Has Less RAM";
  }
  if (at(6)) article.version.clear();  // the blank version
  MakeBody(article, target);
  if (at(1)) {
    std::string crlf;
    crlf.reserve(article.body.size() * 2);
    for (char c : article.body) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    article.body = std::move(crlf);
  }
  if (at(7) && !article.body.empty() && article.body.back() == '\n') article.body.pop_back();
  if (at(8)) {
    // Code page 437 letters above 127: never matched by any keyword.
    article.title = "Sorting Names with \x81, \x94 and \x84 in " + std::string(product.name);
    article.body.append("Names such as M\x81ller and G\x94tz are sorted after Z.\n");
  }
  ++index_;
  return true;
}

bool ParseSize(std::string_view text, int64_t& bytes) {
  int64_t multiplier = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        multiplier = int64_t{1} << 10;
        break;
      case 'm':
      case 'M':
        multiplier = int64_t{1} << 20;
        break;
      case 'g':
      case 'G':
        multiplier = int64_t{1} << 30;
        break;
      default:
        break;
    }
    if (multiplier != 1) text.remove_suffix(1);
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return false;
  }
  if (value > (int64_t{2} << 30) / multiplier) return false;
  bytes = value * multiplier;
  return true;
}

base::Status WriteSample(const std::string& dir, int64_t articles, uint64_t seed,
                         int64_t text_size) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return base::FromErrno(error.value(), dir);

  store::CollectionBuilder builder;
  const InterruptGuard guard(builder);
  RETURN_IF_ERROR(builder.Begin(dir));
  SampleGenerator generator(articles, seed, text_size);
  SampleArticle article;
  Progress progress("generating");
  while (generator.Next(article)) {
    RETURN_IF_ERROR(builder.Add(store::MakeRecord(article.number, article.title, article.product,
                                                  article.version, article.os, 0, 0),
                                article.body));
    progress.Update(generator.produced(), articles);
  }
  return builder.Commit();
}

int RunSample(const Invocation& invocation, const Streams& streams) {
  const std::string dir = invocation.Value("out", ".");
  if (dir.empty()) return UsageError(streams, "sample", "the directory name is empty");
  int64_t articles = kDefaultSampleArticles;
  if (invocation.values.contains("articles")) {
    const std::string text = invocation.Value("articles");
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), articles);
    if (error != std::errc() || end != text.data() + text.size() || articles < 1 ||
        articles > kMaxSampleArticles) {
      return UsageError(streams, "sample",
                        "--articles wants a number from 1 to 1000000, not \"" + text + "\"");
    }
  }
  uint64_t seed = 1;
  if (invocation.values.contains("seed")) {
    const std::string text = invocation.Value("seed");
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (error != std::errc() || end != text.data() + text.size()) {
      return UsageError(streams, "sample", "--seed wants a whole number, not \"" + text + "\"");
    }
  }
  int64_t text_size = 0;
  if (invocation.values.contains("text-size") &&
      !ParseSize(invocation.Value("text-size"), text_size)) {
    return UsageError(streams, "sample",
                      "--text-size wants a size such as 500M or 1G (at most 2G), not \"" +
                          invocation.Value("text-size") + "\"");
  }
  const base::Status written = WriteSample(dir, articles, seed, text_size);
  if (!written.ok()) {
    return Failure(streams, "sample",
                   written.Message() + "; " + store::WhatAFailedChangeLeft(dir, dir));
  }
  streams.out << "sample in " << dir << ": " << articles
              << (articles == 1 ? " article" : " articles") << ", seed " << seed << "\n";
  return kExitOk;
}

}  // namespace torvdb
