// The import plan's indexes: the catalog's keys in lists that a row's key finds in one
// look-up, and the key texts they are built from and looked up by.

#include <algorithm>
#include <cstring>

#include "plan_internal.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/cells.hpp"
#include "vrk/import/text.hpp"

namespace vrk::import {

namespace detail {

// Linear probing that wraps through the mask, ending at the key's own slot or at the first empty
// one, where the key would go. It needs a non-empty table whose size is a power of two, and at
// least one empty slot, or an absent key would probe forever. The 32-bit hash is compared first so
// that key texts are rarely read.
std::size_t MultiIndex::slot_of(std::string_view key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.list == none || (slot.hash == static_cast<std::uint32_t>(hash) && key_of(slot.list) == key))
      return at;
  }
}

// Sizes the table to at least two slots per list: 9 lists need 18, so 16 doubles to 32. It never
// shrinks.
void MultiIndex::grow(std::size_t lists) {
  std::size_t size = 16;
  while (size < lists * 2) size *= 2;
  if (size <= slots_.size()) return;
  std::vector<Slot> old;
  old.reserve(size);
  // The advice is given between reserve and resize, while the memory is allocated but not yet
  // written.
  prefer_huge_pages(old.data(), size * sizeof(Slot));
  old.resize(size);
  old.swap(slots_);
  const std::size_t mask = size - 1;
  // After the swap, old holds the former slots. Their keys are already distinct, so each goes to
  // the first free slot with no text compared.
  for (const Slot& slot : old) {
    if (slot.list == none) continue;
    // The slot keeps the low half of the hash, which is all the mask ever takes.
    std::size_t at = slot.hash & mask;
    while (slots_[at].list != none) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

// Appends the item to the key's list, chained by index through next_, so a list keeps insertion
// order. The hash must be the one hash_of gives for the key, or find will miss it.
MultiIndex::List MultiIndex::add_hashed(std::string_view key, std::size_t hash, std::uint32_t item,
                                        std::uint8_t kind) {
  // Growth comes before slot_of because it moves the slots and would leave the reference below
  // dangling. With 8 lists in 16 slots, the next add grows the table to 32, even if its key is
  // already present.
  if ((heads_.size() + 1) * 2 > slots_.size()) grow(heads_.size() + 1);
  const auto at = static_cast<std::uint32_t>(items_.size());
  items_.push_back(item);
  next_.push_back(none);
  kind_.push_back(kind);
  Slot& slot = slots_[slot_of(key, hash)];
  if (slot.list == none) {
    slot = Slot{static_cast<std::uint32_t>(hash), static_cast<List>(heads_.size())};
    // Filled in place: a Head built aside and copied stalled on its copy.
    Head& head = heads_.emplace_back();
    head.first = head.last = at;
    head.count[kind] = 1;
    head.key_size = static_cast<std::uint32_t>(key.size());
    // Taken before the append, so it is the offset where this key's text starts.
    head.key_at = keys_.size();
    keys_.append(key);
    return slot.list;
  }
  Head& head = heads_[slot.list];
  next_[head.last] = at;
  head.last = at;
  ++head.count[kind];
  return slot.list;
}

MultiIndex::List MultiIndex::find(std::string_view key) const {
  // An empty table has no valid mask, so slot_of cannot be called on it.
  if (slots_.empty()) return none;
  return slots_[slot_of(key, hash_of(key))].list;
}

std::optional<std::string> ean13_of_upc_a(std::string_view text) {
  if (text.size() != 12 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int sum = 0;
  for (std::size_t i = 0; i < 11; ++i) sum += (text[i] - '0') * (i % 2 == 0 ? 3 : 1);
  // For 036000291452 the weighted sum is 58, giving 2, the last digit. The outer remainder turns
  // 10 into 0 when the sum ends in 0.
  if ((10 - sum % 10) % 10 != text[11] - '0') return std::nullopt;
  return "0" + std::string(text);
}

std::optional<std::string> ean13_of_twelve_digits(std::string_view text) {
  if (text.size() != 12 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return "0" + std::string(text);
}

// True for twelve digits whose check digit fails. The cell is not trimmed here, so surrounding
// spaces make it false.
bool ean13_needs_holder(std::string_view cell) {
  return ean13_of_twelve_digits(cell) && !ean13_of_upc_a(cell);
}

std::string twelve_digits_refusal(std::string_view cell) {
  return "EAN13 \u00AB " + std::string(cell) + " \u00BB : 12 chiffres au lieu de 13";
}

std::string row_key_text(MatchKey key, std::string_view cell) {
  const std::string_view trimmed = vrk::base::trim_unicode_space(cell);
  if (key == MatchKey::Ean13)
    if (auto ean = ean13_of_twelve_digits(trimmed)) return std::move(*ean);
  return std::string(trimmed);
}

// Leaves the trimmed text in out, lower-cased for a Reference, and returns its hash. Unlike
// row_key_text, it adds no zero to a twelve-digit EAN13. The text must not view out, which is
// resized while the text is still being read.
std::size_t lookup_text_into(std::string& out, MatchKey key, std::string_view text) {
  const std::string_view trimmed = vrk::base::trim_unicode_space(text);
  if (key == MatchKey::Reference && !std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
    out = lower_unicode(trimmed);
    return text_hash(out);
  }
  const std::size_t size = trimmed.size();
  if (key != MatchKey::Reference || size < 8) {
    out.assign(trimmed);
    if (key == MatchKey::Reference)
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text_hash(out);
  }
  // Eight ASCII letters lower-cased at a time, the last eight bytes as one more word, each
  // hashed as it is written.
  out.resize(size);
  auto lower_word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, trimmed.data() + at, 8);
    w = vrk::base::ascii_lower_word(w);
    std::memcpy(out.data() + at, &w, 8);
    return w;
  };
  std::uint64_t h = TextHash::start(size);
  for (std::size_t at = 0; at + 8 <= size; at += 8) h = TextHash::word(h, lower_word(at));
  // With 11 bytes, n is 3: the word at 3 overlaps bytes already written, harmlessly since it is
  // read from the source, and the shift by 40 drops those five on a little-endian machine.
  if (const std::size_t n = size % 8; n != 0) h = TextHash::word(h, lower_word(size - 8) >> (8 * (8 - n)));
  return TextHash::finish(h);
}

// The pieces are views into text, so its storage must outlive them.
std::vector<std::string_view> split_pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, separators, [&](std::string_view piece) {
    pieces.push_back(piece);
    return true;
  });
  return pieces;
}

}  // namespace detail

}  // namespace vrk::import
