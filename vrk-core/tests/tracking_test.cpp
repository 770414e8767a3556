/*
 * Checks two sides of matching parcels to orders: recognising tracking numbers and reading pasted
 * lines. A carrier name leads to a format, which pairs a hint for the user with the function that
 * tests a number. A pasted line is split into a reference and a tracking number, a later piece may
 * be taken as the recipient, and that name is compared with the customer's last name. Text folding
 * evens out case, some accents and punctuation, and the name comparison shows the same leniency.
 */
#include <gtest/gtest.h>

#include "vrk/core/tracking.hpp"

using namespace vrk::core;

namespace {

using Check = bool (*)(std::string_view);

// The fixed-shape checks cover the whole string and do no trimming: a Chronopost number with one
// trailing blank fails. Letter case depends on the rule: "xy123456789fr" passes, but the "1Z" of
// UPS and the "JJD" of DHL must be capitals, even though lower-case letters may follow "1Z".
TEST(Tracking, EachCheckAcceptsItsFormsOnly) {
  const struct {
    const char* name;
    Check check;
    // The lists sit on both sides of each boundary. The relay check takes 8 to 12 digits, so 7 and
    // 13 are refused; UPS wants 16 letters or digits after "1Z", so 17 and 19 characters in total
    // fail.
    std::vector<std::string> pass, fail;
  } checks[] = {
      {"chronopost",
       is_chronopost_number,
       {"XY123456789FR", "xy123456789fr", "Xy123456789fR"},
       {"XY12345678FR", "6A12345678901", "XY1234567890R", "XY123456789FR ", ""}},
      {"colissimo",
       is_colissimo_number,
       {"6A12345678901", "6a12345678901", "XY123456789FR", "xy123456789fr"},
       {"XY12345678FR", "6A 123 456 789 01", "66123456789012", "A612345678901", "6A1234567890A"}},
      {"relay", is_relay_number, {"12345678", "123456789012"}, {"1234567", "1234567890123", "1234567a"}},
      {"ups",
       is_ups_number,
       {"1Z999AA10123456784", "1Zaaaaaaaaaaaaaaaa"},
       {"1z999AA10123456784", "1Z999AA1012345678", "1Z999AA101234567845", "1Z999AA1012345678-"}},
      {"dpd",
       is_dpd_number,
       {"1234567890123", "12345678901234", "123456789012345"},
       {"123456789012", "1234567890123456", "1234567890123a"}},
      {"gls",
       is_gls_number,
       {"AB12345678", "12345678", "ab3456789012"},
       {"123-456-789", "1234567", "1234567890123"}},
      {"dhl",
       is_dhl_number,
       {"1234567890", "JJD", "JJD0001234 5678", "JJDé"},
       {"123456789", "jjd000123", "JJ", "12345678901", ""}},
      {"fedex_tnt", is_fedex_tnt_number, {"123456789", "123456789012345"}, {"12345678", "1234567890123456"}},
  };
  for (const auto& c : checks) {
    for (const auto& t : c.pass) EXPECT_TRUE(c.check(t)) << c.name << " " << t;
    for (const auto& t : c.fail) EXPECT_FALSE(c.check(t)) << c.name << " " << t;
    // Inner blanks fail every check but the JJD rule of DHL.
    EXPECT_EQ(c.check("6A 123 456 789 01"), false) << c.name;
  }
}

// The order of the families decides when a name fits more than one: "DPD (ex-TNT)" contains both
// words and gets the DPD format. A hyphen counts as one blank, so "Mondial-Relay" fits, while
// "MondialRelay" and the form with two blanks get no format.
TEST(Tracking, CarrierNamesPickTheFirstFamilyThatFits) {
  const struct {
    std::string carrier;
    const char* hint;  // nullptr: no format
    Check check;
  } cases[] = {
      {"Colissimo", "13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)", is_colissimo_number},
      {"Colissimo (La Poste)", "13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)",
       is_colissimo_number},
      {"La Poste - Colissimo", "13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)",
       is_colissimo_number},
      {"Lettre suivie", "13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)", is_colissimo_number},
      {"COLIPOSTE", "13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)", is_colissimo_number},
      {"Chronopost 13h", "2 lettres, 9 chiffres, 2 lettres (XY123456789FR)", is_chronopost_number},
      {"Chronopost « express »", "2 lettres, 9 chiffres, 2 lettres (XY123456789FR)", is_chronopost_number},
      {"Mondial-Relay", "8 à 12 chiffres", is_relay_number},
      {"Relais Colis", "8 à 12 chiffres", is_relay_number},
      {"MondialRelay", nullptr, nullptr},
      {"Mondial  Relay", nullptr, nullptr},
      {"Pickups Express", "1Z suivi de 16 caractères", is_ups_number},
      {"DPD (ex-TNT)", "14 chiffres", is_dpd_number},
      {"GLS", "11 ou 12 chiffres", is_gls_number},
      {"DHL Express", "10 chiffres (ou JJD\u2026)", is_dhl_number},
      {"FedEx", "9 à 15 chiffres", is_fedex_tnt_number},
      {"TNT", "9 à 15 chiffres", is_fedex_tnt_number},
      {"Livraison en magasin", nullptr, nullptr},
      {"Retrait en magasin", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto f = carrier_tracking_format(c.carrier);
    // Stops the test on a mismatch, because the lines below read through f.
    ASSERT_EQ(f.has_value(), c.hint != nullptr) << c.carrier;
    // Rows without a format end here; f is empty and must not be dereferenced.
    if (!f) continue;
    EXPECT_EQ(f->hint, c.hint) << c.carrier;
    // Compares function addresses, so the format must hold this very function, not merely one that
    // accepts the same numbers.
    EXPECT_EQ(f->check, c.check) << c.carrier;
  }
}

TEST(Tracking, FoldTextLowersFoldsAndBlanksCharacterByCharacter) {
  // Runs of blanks keep their length, and a control character or an invalid byte such as \xff
  // becomes one blank. Letters outside the folded set keep their accent: ñ stays, unlike in
  // slugify. The literal with \x01 is split in two because a hex escape swallows the hex digits
  // that follow it, and "e" is one.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Éric-Noël O'Brien", "eric noel o brien"},
      {"Zoë Ünal", "zoe unal"},
      {"Ñúñez", "ñuñez"},
      {"  Jean  Dupont", "  jean  dupont"},
      {"ÀÁÂÄÇÈÉÊËÍÎÏÓÔÖÙÚÛÜŸ", "aaaaceeeeiiiooouuuuy"},
      {"ãåæìòõøýß", "ãåæìòõøýß"},
      {"Straße", "straße"},
      {"Ωμέγα 12", "ωμέγα 12"},
      {"a\tb;c€d\x01"
       "e",
       "a b c d e"},
      {"İ", "i "},  // the combining dot of its lower case is no letter
      {"x\xff"
       "y",
       "x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_text(c.in), c.out) << c.in;
}

// Both functions read the same raw line independently, so each row pins down that they agree on
// which pieces are the reference and the number.
TEST(Tracking, PastedLinesAndRecipientNames) {
  const struct {
    std::string line;
    // A semicolon or a tab separates fields, and blanks inside a field are kept. Without either,
    // the first word is the reference and the rest is joined: "6A 123 456 789 01" becomes
    // "6A12345678901". Empty fields are skipped, so "REF;;;TRK" still yields TRK as the number.
    PasteFields fields;
    // The first piece after the reference and the number that looks like words. In
    // "REF;TRK;12;Dupont" the piece "12" is passed over and "Dupont" is taken.
    std::optional<std::string> recipient;
  } cases[] = {
      {"XKBKNABJK 6A 123 456 789 01", {"XKBKNABJK", "6A12345678901"}, std::nullopt},
      {"XKBKNABJK;6A 123 456 789 01", {"XKBKNABJK", "6A 123 456 789 01"}, std::nullopt},
      {" XKBKNABJK\t 6A1 ;Dupont", {"XKBKNABJK", "6A1"}, "Dupont"},
      {"REF;TRK;12;Dupont", {"REF", "TRK"}, "Dupont"},
      {"REF;TRK;A1B2C3", {"REF", "TRK"}, std::nullopt},
      {"REF;TRK;A1B2C3;;Marie Curie;Autre", {"REF", "TRK"}, "Marie Curie"},
      {"REF;;;TRK", {"REF", "TRK"}, std::nullopt},
      {"REF", {"REF", ""}, std::nullopt},
      {"REF\u00a0 6A1", {"REF", "6A1"}, std::nullopt},
      {" ; \t ;", {"", ""}, std::nullopt},
      {"Dupont;Marie;Curie", {"Dupont", "Marie"}, "Curie"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_paste_fields(c.line), c.fields) << c.line;
    EXPECT_EQ(paste_recipient_name(c.line), c.recipient) << c.line;
  }
  // The rows fit this rule: at least three letters, and more letters than digits. "A1B2C3" has
  // three of both and fails, "A1B2C3d" has four against three and passes. Letters count as
  // characters, not bytes, so "ÉÉ1" has only two and fails.
  const struct {
    std::string piece;
    bool words;
  } pieces[] = {{"", false},   {"ab", false}, {"abc", true},  {"A1B2C3", false}, {"A1B2C3d", true},
                {"12", false}, {"Zoë", true}, {"ÉÉÉ1", true}, {"ÉÉ1", false},    {"ab12", false}};
  for (const auto& p : pieces) EXPECT_EQ(looks_like_words(p.piece), p.words) << p.piece;

  // The whole last name must occur in the pasted text, not the reverse: "Dupontel" matches
  // "Dupont", but "Dupont" does not match "Dupont-Martin". Accents and hyphens are evened out
  // first, while blanks still count, so "Du pont" fails. A blank last name matches "Durand" too,
  // so true does not prove that a name was compared.
  const struct {
    std::string pasted, last;
    bool match;
  } names[] = {
      {"DUPONT Marie", "Dupont", true},
      {"J. Müller", "Muller", true},
      {"J. Müller", "Müller", true},
      {"Dupont", "Dupont-Martin", false},
      {"Marie Dupont Martin", "Dupont-Martin", true},
      {"Durand", "", true},
      {"Durand", "  ", true},
      {"Durand", "Dupont", false},
      {"  dupont  ", "Dupont", true},
      {"Dupontel", "Dupont", true},
      {"Du pont", "Dupont", false},
  };
  for (const auto& n : names)
    EXPECT_EQ(customer_name_matches(n.pasted, n.last), n.match) << n.pasted << "/" << n.last;
}

}  // namespace
