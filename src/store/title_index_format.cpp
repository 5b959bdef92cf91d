#include "store/title_index_format.h"

#include <cstring>

#include "base/text.h"

namespace store {
// Low byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
void PutU32(uint32_t v, std::string& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

namespace {

void PutU64(uint64_t v, std::string& out) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Builds the value byte by byte, so `p` needs no alignment, but 4 bytes must be readable there.
// The cast to uint8_t keeps a char above 0x7F from being sign-extended over the higher bits.
uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// `what` continues the sentence "the title index ...", so callers pass a phrase that begins with a
// verb.
base::Status TitleIndexDamaged(std::string_view what) {
  return base::Status(base::kCollectionDamaged, std::string(kDatabaseFile) + ": the title index " +
                                                    std::string(what) +
                                                    " (torvdb compact writes it again)");
}

// High byte first, unlike the other integers, so that comparing keys as bytes follows the ids: 255
// ends in 00 FF and sorts before 256, which ends in 01 00.
std::string TitleChunkKey(uint32_t id) {
  std::string key = "c";
  for (int i = 3; i >= 0; --i) key.push_back(static_cast<char>((id >> (8 * i)) & 0xFF));
  return key;
}

// Must join the same fields in the same order as RowOf and TitleRow::SortKey, or keys made from
// records and from rows would not compare.
std::string SortKey(const ArticleRecord& record) {
  std::string key;
  key.reserve(kSortKeyWidth);
  key.append(Text(record.PRODUCT)).append(Text(record.VER)).append(Text(record.OS));
  key.append(Text(record.NUM));
  return key;
}

std::string RowTitle(const ArticleRecord& record) {
  std::string title(Text(record.TITLE));
  title.erase(title.find_last_not_of(' ') + 1);
  return title;
}

TitleRow RowOf(const ArticleRecord& record) {
  TitleRow row;
  row.title = RowTitle(record);
  row.num = std::string(Text(record.NUM));
  row.origin.append(Text(record.PRODUCT)).append(Text(record.VER)).append(Text(record.OS));
  return row;
}

// After the 4-byte magic, the rows lie at offset 4, the length at 12, the fingerprint at 20 and
// the chunk count at 28; entries start at 32. A first_key is written without a length, so it must
// be exactly kSortKeyWidth bytes. `binding.present` is not stored.
std::string EncodeTitleHead(const TitleIndexHead& head) {
  std::string out(kTitleMagic);
  PutU64(head.rows, out);
  PutU64(static_cast<uint64_t>(head.binding.length), out);
  PutU64(head.binding.fingerprint, out);
  PutU32(static_cast<uint32_t>(head.entries.size()), out);
  for (const TitleIndexEntry& entry : head.entries) {
    PutU32(entry.id, out);
    PutU32(entry.rows, out);
    out.append(entry.first_key);
  }
  return out;
}

base::Status DecodeTitleHead(std::string_view bytes, TitleIndexHead& head, bool& known) {
  head = TitleIndexHead{};
  // Bytes shorter than the magic compare unequal and count as unknown, not as damaged. `known`
  // stays true through the failures below.
  known = bytes.substr(0, kTitleMagic.size()) == kTitleMagic;
  if (!known) return base::Status::Ok();
  if (bytes.size() < kTitleHeadWidth) return TitleIndexDamaged("has a short head");
  const char* p = bytes.data() + kTitleMagic.size();
  head.rows = GetU64(p);
  head.binding.present = true;
  head.binding.length = static_cast<int64_t>(GetU64(p + 8));
  head.binding.fingerprint = GetU64(p + 16);
  const uint64_t chunks = GetU32(p + 24);
  // An entry takes 134 bytes, so a head with 2 chunks is 32 + 268 = 300 bytes long. This exact
  // match is what keeps the loop below inside `bytes`, whatever count is stored.
  if ((bytes.size() - kTitleHeadWidth) != chunks * kTitleEntryWidth) {
    return TitleIndexDamaged("has a head of the wrong length");
  }
  uint64_t rows = 0;
  p = bytes.data() + kTitleHeadWidth;
  for (uint64_t i = 0; i < chunks; ++i, p += kTitleEntryWidth) {
    TitleIndexEntry entry;
    entry.id = GetU32(p);
    entry.rows = GetU32(p + 4);
    entry.first_key.assign(p + 8, kSortKeyWidth);
    if (entry.rows == 0) return TitleIndexDamaged("lists an empty chunk");
    // Equal first keys pass, since rows with the same sort key may reach from one chunk into the
    // next.
    if (!head.entries.empty() && entry.first_key < head.entries.back().first_key) {
      return TitleIndexDamaged("lists its chunks out of order");
    }
    rows += entry.rows;
    head.entries.push_back(std::move(entry));
  }
  if (rows != head.rows) return TitleIndexDamaged("counts other rows than its chunks hold");
  return base::Status::Ok();
}

// Collects runs, text and ends separately, because their sizes go into the chunk's first bytes,
// then joins them in the order DecodeTitleChunk expects.
std::string EncodeTitleChunk(const std::vector<TitleRow>& rows) {
  std::string runs;
  uint32_t run_count = 0;
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i + 1;
    while (end < rows.size() && rows[end].origin == rows[i].origin) ++end;
    // Rows with origins A, A, B give two runs: 2 of A, then 1 of B. Only neighbours are joined, so
    // an origin that returns later starts a new run.
    PutU32(static_cast<uint32_t>(end - i), runs);
    runs.append(rows[i].origin);
    ++run_count;
    i = end;
  }
  std::string text;
  std::string ends;
  for (const TitleRow& row : rows) {
    text.append(row.title);
    // Taken before the NUL is added, so it is the NUL's own offset: "AB" and "C" give ends 2 and 4
    // in a text of 5 bytes.
    PutU32(static_cast<uint32_t>(text.size()), ends);
    text.push_back('\0');
  }
  std::string out;
  out.reserve(kTitleChunkHeadWidth + text.size() + ends.size() + rows.size() * kNumWidth +
              runs.size());
  PutU32(static_cast<uint32_t>(rows.size()), out);
  PutU32(run_count, out);
  PutU32(static_cast<uint32_t>(text.size()), out);
  // Without rows there is no first key; blanks keep the chunk's first part at its full width.
  out.append(rows.empty() ? std::string(kSortKeyWidth, ' ') : rows.front().SortKey());
  out.append(text).append(ends);
  for (const TitleRow& row : rows) out.append(row.num);
  out.append(runs);
  return out;
}

base::Status DecodeTitleChunk(std::string_view bytes, TitleChunkLayout& layout) {
  layout = TitleChunkLayout{};
  if (bytes.size() < kTitleChunkHeadWidth) return TitleIndexDamaged("has a short chunk");
  const uint64_t rows = GetU32(bytes.data());
  const uint64_t runs = GetU32(bytes.data() + 4);
  const uint64_t text_bytes = GetU32(bytes.data() + 8);
  // For 2 rows, 1 run and 5 text bytes, 5 + 20 + 124 = 149 bytes must follow the first 138. The
  // counts were widened to 64 bits so that the products cannot wrap to a matching length. What the
  // ends and runs contain is not looked at here.
  if (bytes.size() - kTitleChunkHeadWidth !=
      text_bytes + rows * (4 + kNumWidth) + runs * kTitleRunWidth) {
    return TitleIndexDamaged("has a chunk of the wrong length");
  }
  layout.rows = static_cast<uint32_t>(rows);
  layout.runs = static_cast<uint32_t>(runs);
  layout.text_bytes = static_cast<uint32_t>(text_bytes);
  layout.first_key = bytes.substr(12, kSortKeyWidth);
  layout.text = bytes.data() + kTitleChunkHeadWidth;
  layout.ends = layout.text + text_bytes;
  layout.nums = layout.ends + rows * 4;
  layout.run_bytes = layout.nums + rows * kNumWidth;
  return base::Status::Ok();
}

// The runs cover the rows, each at least one.
base::Status CheckTitleRuns(const TitleChunkLayout& layout) {
  // A 64-bit sum, so that large counts cannot wrap round to the right total.
  uint64_t covered = 0;
  for (uint64_t i = 0; i < layout.runs; ++i) {
    const uint32_t count = GetU32(layout.run_bytes + i * kTitleRunWidth);
    if (count == 0) return TitleIndexDamaged("has an empty run");
    covered += count;
  }
  if (covered != layout.rows) return TitleIndexDamaged("has runs that do not cover its rows");
  return base::Status::Ok();
}

base::Status DecodeTitleRows(std::string_view bytes, std::vector<TitleRow>& rows) {
  rows.clear();
  TitleChunkLayout layout;
  RETURN_IF_ERROR(DecodeTitleChunk(bytes, layout));
  // Has to come before the rows are filled: it ensures that the run counts add up to layout.rows,
  // which keeps `rows[row]` below in range.
  RETURN_IF_ERROR(CheckTitleRuns(layout));
  rows.resize(layout.rows);
  uint32_t row = 0;
  for (uint32_t r = 0; r < layout.runs; ++r) {
    const char* run = layout.run_bytes + std::size_t{r} * kTitleRunWidth;
    const uint32_t count = GetU32(run);
    for (uint32_t i = 0; i < count; ++i, ++row) rows[row].origin.assign(run + 4, kOriginWidth);
  }
  uint32_t start = 0;
  for (uint32_t i = 0; i < layout.rows; ++i) {
    const uint32_t end = GetU32(layout.ends + std::size_t{i} * 4);
    // `end` is compared with text_bytes before the byte at `end` is read. On a failure here,
    // `rows` is left partly filled.
    if (end < start || end - start > kTitleWidth || end >= layout.text_bytes ||
        layout.text[end] != '\0') {
      return TitleIndexDamaged("has a title out of its place");
    }
    rows[i].title.assign(layout.text + start, end - start);
    rows[i].num.assign(layout.nums + std::size_t{i} * kNumWidth, kNumWidth);
    // The next title starts right after this NUL, so gaps and overlaps between titles cannot pass.
    start = end + 1;
  }
  // With ends 2 and 4, `start` finishes at 5, the text's length; a larger text_bytes would mean
  // bytes that belong to no row. A chunk without rows must have no text.
  if (start != layout.text_bytes)
    return TitleIndexDamaged("has a chunk whose rows do not fill its text");
  if (!rows.empty() && rows.front().SortKey() != layout.first_key) {
    return TitleIndexDamaged("has a chunk whose first key is not its first row's");
  }
  return base::Status::Ok();
}

}  // namespace store
