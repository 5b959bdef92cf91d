#include "platform/key_decoder.h"

#include <curses.h>

#include <string_view>

#include "base/text.h"
#include "platform/keyboard.h"

namespace platform {
namespace {

struct ExtendedEntry {
  uint32_t curses_key;
  char scan_code;
};

// The cursor block, the keypad's corner keys (some terminals send those for
// Home, PgUp, End, PgDn), and the vt220 names Find/Select for Home/End.
constexpr ExtendedEntry kExtendedKeys[] = {
    {KEY_UP, scan::kUp},       {KEY_DOWN, scan::kDown},  {KEY_LEFT, scan::kLeft},
    {KEY_RIGHT, scan::kRight}, {KEY_HOME, scan::kHome},  {KEY_END, scan::kEnd},
    {KEY_PPAGE, scan::kPgUp},  {KEY_NPAGE, scan::kPgDn}, {KEY_IC, scan::kIns},
    {KEY_DC, scan::kDel},      {KEY_A1, scan::kHome},    {KEY_A3, scan::kPgUp},
    {KEY_C1, scan::kEnd},      {KEY_C3, scan::kPgDn},    {KEY_FIND, scan::kHome},
    {KEY_SELECT, scan::kEnd},  {KEY_LL, scan::kEnd},
};

constexpr uint32_t kEscapeCode = 0x1B;
constexpr uint32_t kSuspendCode = 0x1A;

// The characters on the keys of kKeypadFinals, in the same order.
constexpr std::string_view kKeypadCharacters = "0123456789*+,-./=";

}  // namespace

std::string DecodeKey(RawKey raw, bool f1_assigned) {
  if (raw.function_key) {
    switch (raw.code) {
      case KEY_ENTER:
        return std::string(1, '\r');
      case KEY_BACKSPACE:
        return std::string(1, '\b');
      default:
        break;
    }
    if (raw.code == static_cast<uint32_t>(KEY_F(1))) {
      return f1_assigned ? std::string(1, '\x01') : ExtendedKey(scan::kF1);
    }
    // F2 to F10 take the scan codes right after F1's: F3 gives ';' + 2, which is '='. F11 and
    // above match nothing here.
    for (int n = 2; n <= 10; ++n) {
      if (raw.code == static_cast<uint32_t>(KEY_F(n))) {
        return ExtendedKey(static_cast<char>(scan::kF1 + (n - 1)));
      }
    }
    for (const ExtendedEntry& e : kExtendedKeys) {
      if (raw.code == e.curses_key) return ExtendedKey(e.scan_code);
    }
    return ExtendedKey(scan::kUnmapped);
  }

  const uint32_t c = raw.code;
  if (c == '\r') return std::string(1, '\r');
  if (c == 127 || c == 8) return std::string(1, '\b');
  // A lone NUL would read as the start of an extended key.
  if (c == 0) return ExtendedKey(scan::kUnmapped);
  // CR, 8 and NUL have to be handled before this line, which passes the other control codes
  // through unchanged.
  if (c < 0x20) return std::string(1, static_cast<char>(c));
  if (std::optional<uint8_t> byte = base::UnicodeToCp437(c)) {
    return std::string(1, static_cast<char>(*byte));
  }
  return ExtendedKey(scan::kUnmapped);
}

AfterEscape ClassifyAfterEscape(std::optional<RawKey> next) {
  if (!next) return AfterEscape::kEscape;
  if (next->function_key) {
    return next->code == static_cast<uint32_t>(KEY_RESIZE) ? AfterEscape::kEscape
                                                           : AfterEscape::kAltKey;
  }
  if (next->code == kEscapeCode) return AfterEscape::kAltEscape;
  if (next->code == '[' || next->code == 'O') return AfterEscape::kSequence;
  return AfterEscape::kAltKey;
}

SequenceEnd SequenceEnd::AfterMouseKey(std::string_view mouse_key) {
  SequenceEnd end('[');
  if (mouse_key.starts_with("\x1b[")) mouse_key.remove_prefix(2);
  for (char c : mouse_key) end.Take(static_cast<unsigned char>(c));
  return end;
}

bool SequenceEnd::Take(uint32_t c) {
  ++taken_;
  if (introducer_ != '[') return true;
  if (mouse_bytes_left_ >= 0) return --mouse_bytes_left_ == 0;
  if (taken_ == 1 && (c == 'M' || c == '<')) mouse_report_ = true;
  if (taken_ == 1 && c == 'M') {
    mouse_bytes_left_ = 3;
    return false;
  }
  // Parameters 0x30..0x3F and intermediates 0x20..0x2F go on; anything
  // else ends it, a final byte as it should.
  return c < 0x20 || c > 0x3F;
}

std::optional<char> KeypadCharacter(uint32_t final) {
  // Must precede the narrowing cast: 0x177 would be cut to 0x77, 'w', and pass for the 7.
  if (final >= 0x80) return std::nullopt;
  const size_t k = kKeypadFinals.find(static_cast<char>(final));
  if (k == std::string_view::npos) return std::nullopt;
  // Both strings must keep the same length and order: 'k' is found at 11, where '+' stands.
  return kKeypadCharacters[k];
}

bool IsSuspendKey(RawKey raw) { return !raw.function_key && raw.code == kSuspendCode; }

}  // namespace platform
