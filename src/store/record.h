// The article index record, and the size of the result list the searches
// fill (the list itself is program state: search/program_state.h).
//
//   ArticleRecord := NUM[6] TITLE[75] PRODUCT[40] VER[40] OS[40] START LENGTH
//   START, LENGTH := signed 32-bit little-endian
//
// 209 bytes with no gaps. Text is blank-filled on the right, except NUM,
// whose digits stand at the right behind blanks ("   123").
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace store {

static_assert(std::endian::native == std::endian::little,
              "ArticleRecord is stored little-endian and used in place");

struct __attribute__((packed)) ArticleRecord {
  std::array<char, 6> NUM;
  std::array<char, 75> TITLE;
  std::array<char, 40> PRODUCT;
  std::array<char, 40> VER;
  std::array<char, 40> OS;
  int32_t START;
  int32_t LENGTH;

  friend bool operator==(const ArticleRecord&, const ArticleRecord&) = default;
};

inline constexpr std::size_t kRecordLength = 209;
static_assert(sizeof(ArticleRecord) == kRecordLength);

inline constexpr int kResultSlots = 201;  // 0..200; slot 0 is never used
inline constexpr int kMaxHits = 200;

// The record's bytes, for the engine.
inline std::span<char, kRecordLength> Bytes(ArticleRecord& r) {
  return std::span<char, kRecordLength>(reinterpret_cast<char*>(&r), kRecordLength);
}
inline std::span<const char, kRecordLength> Bytes(const ArticleRecord& r) {
  return std::span<const char, kRecordLength>(reinterpret_cast<const char*>(&r), kRecordLength);
}

template <std::size_t N>
std::string_view Text(const std::array<char, N>& field) {
  return std::string_view(field.data(), N);
}

// Blank-fills `field` with `text` on the right (left-aligned), cutting what
// does not fit.
template <std::size_t N>
void SetText(std::array<char, N>& field, std::string_view text) {
  field.fill(' ');
  text.copy(field.data(), std::min(N, text.size()));
}

// The stored form of an article number: the last 6 characters of six blanks
// followed by `digits` ("42" -> "    42").
std::string NumKey(std::string_view digits);

// A record with the given fields, in stored form.
ArticleRecord MakeRecord(std::string_view num_digits, std::string_view title,
                         std::string_view product, std::string_view ver, std::string_view os,
                         int32_t start, int32_t length);

std::ostream& operator<<(std::ostream& os, const ArticleRecord& r);

}  // namespace store
