#pragma once
// Tracking numbers: the number formats of the carriers, the folding of names before they
// are compared, and the reading of one pasted line (designation, number, recipient).

#include <optional>
#include <string>
#include <string_view>

namespace vrk::core {

// Lower case character by character, the common French accents folded, every character
// that is neither a letter nor a digit one blank; blanks neither collapsed nor trimmed.
std::string fold_text(std::string_view text);

struct CarrierFormat {
  std::string_view hint;  // French, shown after "attendu : "
  bool (*check)(std::string_view tracking) = nullptr;
};

// The format of the first carrier family whose words the folded name contains; none for
// any other carrier (its numbers are not tested).
std::optional<CarrierFormat> carrier_tracking_format(std::string_view carrier_name);

// Each tests the number exactly as given: no trimming, no case change.
bool is_chronopost_number(std::string_view tracking);
bool is_colissimo_number(std::string_view tracking);
bool is_relay_number(std::string_view tracking);
bool is_ups_number(std::string_view tracking);
bool is_dpd_number(std::string_view tracking);
bool is_gls_number(std::string_view tracking);
bool is_dhl_number(std::string_view tracking);
bool is_fedex_tnt_number(std::string_view tracking);

// Full Unicode upper case (ß gives SS): designations and numbers are compared under it.
std::string tracking_key(std::string_view text);

struct PasteFields {
  std::string designation;
  std::string tracking;
  friend bool operator==(const PasteFields&, const PasteFields&) = default;
};

// Cut at ";" and TAB: the first two pieces; a line of one piece is cut at white space,
// its first word the designation and the other words, glued, the number.
PasteFields split_paste_fields(std::string_view line);
// At least 3 letters and fewer ASCII digits than letters.
bool looks_like_words(std::string_view piece);
// The first piece after the first two that looks like words; none without one.
std::optional<std::string> paste_recipient_name(std::string_view line);
// The pasted name holds the whole last name, both folded and their words single-spaced;
// an empty last name matches every name.
bool customer_name_matches(std::string_view pasted_name, std::string_view last_name);

}  // namespace vrk::core
