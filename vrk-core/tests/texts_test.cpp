/*
 * Checks how the new value of a text field is planned from a template or from a search and
 * replacement. The plan_texts table runs the whole path: build the candidate, tidy its blanks or
 * turn it into a slug, compare it with the current text, then attach alerts. The later tests call
 * placeholder expansion, replacement and slug building on their own, so a failure there points to
 * the step at fault. In the plan, std::nullopt means that there is no line to show, while a
 * TextChange with an empty string is still a line.
 */
#include <gtest/gtest.h>

#include "support.hpp"

#include "vrk/core/texts.hpp"

using namespace vrk::core;
using vrk::records::TextMode;

namespace {

// Holds a single template; a row that needs more of them appends to op.templates afterwards. The
// fields not set here keep the defaults of TextOp.
TextOp template_op(TextField field, std::string text) {
  TextOp op;
  op.mode = TextMode::Template;
  op.templates = {{field, std::move(text)}};
  return op;
}

// Ignores case unless told otherwise, so rows where case matters pass true.
TextOp replace_op(std::string search, std::string replacement, bool case_sensitive = false) {
  TextOp op;
  op.mode = TextMode::Replace;
  op.search = std::move(search);
  op.replace = std::move(replacement);
  op.case_sensitive = case_sensitive;
  return op;
}

}  // namespace

TEST(Texts, PlanTextsTable) {
  // The manufacturer is empty, which lets rows show both sides of the alert rule: "{name} -
  // {manufacturer}" becomes "Robe -" with an alert, while a template that does not use the
  // placeholder gets none.
  const TemplateValues robe{"Robe", "", "Robes", "R-1", "12,00 €"};
  struct Case {
    const char* what;
    TextField field;
    // A candidate equal to this text gives std::nullopt, and its alerts are dropped with it: "Robe
    // -" planned over "Robe -" reports nothing, although the manufacturer is empty.
    std::string current;
    TextOp op;
    // An empty text has a different meaning per field: for the name and the slug it carries an
    // alert saying the line is ignored, while an empty short description is an ordinary change.
    std::optional<TextChange> expected;
  };
  const Case cases[] = {
      {"empty manufacturer used", TextField::Name, "old", template_op(TextField::Name, "{name} - {manufacturer}"),
       TextChange{"Robe -", {"{manufacturer} vide"}}},
      {"empty manufacturer not used", TextField::Name, "old", template_op(TextField::Name, "{name} ({category})"),
       TextChange{"Robe (Robes)", {}}},
      {"white space collapses", TextField::MetaTitle, "", template_op(TextField::MetaTitle, "  {name}  \n\t{reference} "),
       TextChange{"Robe R-1", {}}},
      {"same as current: no line, no alert", TextField::Name, "Robe -",
       template_op(TextField::Name, "{name} - {manufacturer}"), std::nullopt},
      {"no template for the field", TextField::MetaTitle, "x", template_op(TextField::Name, "{name}"), std::nullopt},
      {"first template of the field wins", TextField::Name, "x",
       [] {
         // With two templates for the same field the first one is used, so the result is "A" and
         // the order of op.templates matters.
         TextOp op = template_op(TextField::Name, "A");
         op.templates.emplace_back(TextField::Name, "B");
         return op;
       }(),
       TextChange{"A", {}}},
      {"name of 129 characters kept with alert", TextField::Name, "", template_op(TextField::Name, repeat("a", 129)),
       TextChange{repeat("a", 129), {"Nom trop long (129 / 128)"}}},
      {"name of 128 characters", TextField::Name, "", template_op(TextField::Name, repeat("é", 128)),
       TextChange{repeat("é", 128), {}}},
      {"meta title of 70 characters", TextField::MetaTitle, "", template_op(TextField::MetaTitle, repeat("a", 70)),
       TextChange{repeat("a", 70), {}}},
      {"meta title of 71 accented characters", TextField::MetaTitle, "",
       template_op(TextField::MetaTitle, repeat("é", 71)), TextChange{repeat("é", 71), {"Meta title trop long (71 / 70)"}}},
      {"meta description over 160", TextField::MetaDescription, "",
       template_op(TextField::MetaDescription, repeat("b", 161)),
       TextChange{repeat("b", 161), {"Meta description trop long (161 / 160)"}}},
      {"short description has no limit", TextField::DescriptionShort, "",
       template_op(TextField::DescriptionShort, repeat("c", 5000)), TextChange{repeat("c", 5000), {}}},
      {"empty name ignored", TextField::Name, "Robe", template_op(TextField::Name, "{manufacturer}"),
       TextChange{"", {"{manufacturer} vide", "Nom vide : ligne ignorée"}}},
      {"white-space name ignored", TextField::Name, "Robe", template_op(TextField::Name, " \u00a0 "),
       TextChange{"", {"Nom vide : ligne ignorée"}}},
      {"empty short description is a line", TextField::DescriptionShort, "Texte",
       template_op(TextField::DescriptionShort, "{manufacturer}"), TextChange{"", {"{manufacturer} vide"}}},
      {"slug from template", TextField::LinkRewrite, "", template_op(TextField::LinkRewrite, "{name} {category}"),
       TextChange{"robe-robes", {}}},
      {"empty slug ignored", TextField::LinkRewrite, "robe", template_op(TextField::LinkRewrite, "!!!"),
       TextChange{"", {"URL simplifiée vide : ligne ignorée"}}},
      {"price placeholder", TextField::Name, "x", template_op(TextField::Name, "{name} {price}"),
       TextChange{"Robe 12,00 €", {}}},
      {"replace with empty search", TextField::Name, "Robe", replace_op("", "x"), std::nullopt},
      {"replace not found", TextField::Name, "Robe", replace_op("jupe", "x"), std::nullopt},
      {"replace case-insensitive", TextField::Name, "Robe rouge, ROBE bleue", replace_op("robe", "jupe"),
       TextChange{"jupe rouge, jupe bleue", {}}},
      {"replace case-sensitive", TextField::Name, "Robe rouge, robe bleue", replace_op("robe", "jupe", true),
       TextChange{"Robe rouge, jupe bleue", {}}},
      {"replace by itself", TextField::Name, "Robe", replace_op("Robe", "Robe", true), std::nullopt},
      {"replace on the slug is slugified", TextField::LinkRewrite, "robe-rouge", replace_op("rouge", "Bleu Été"),
       TextChange{"robe-bleu-ete", {}}},
      {"replace making the name empty", TextField::Name, "Robe", replace_op("robe", " "),
       TextChange{"", {"Nom vide : ligne ignorée"}}},
  };
  for (const auto& c : cases) {
    // All rows share one assertion line, so the label is what tells which row failed.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan_texts(c.field, c.current, c.op, robe), c.expected);
  }
  // The empty price is reported like the others.
  TemplateValues no_price = robe;
  // A value made of blanks counts as empty: the two spaces raise the {price} alert, and the space
  // left after "Robe" is trimmed from the result.
  no_price.price = "  ";
  EXPECT_EQ(plan_texts(TextField::Name, "x", template_op(TextField::Name, "{name} {price}"), no_price),
            (TextChange{"Robe", {"{price} vide"}}));
}

// The second member of Expanded lists the bare names of the placeholders that were used but had no
// value; plan_texts words them as "{manufacturer} vide".
TEST(Texts, ExpandPlaceholders) {
  TemplateValues v{" Robe ", "", "Robes", "{name}", "9"};
  // Each step works on the text left by the previous ones: {reference} comes last,
  // so the {name} it brings in stays; {category} brings {price}, replaced later.
  v.category = "{price}";
  // Placeholder names are matched exactly: {Name} differs from {name} by case and {other} is
  // unknown, so both stay in the text as written and neither is reported as empty.
  EXPECT_EQ(expand_placeholders("{reference} {category} {Name} {other}", v),
            (Expanded{"{name} 9 {Name} {other}", {}}));
  // An empty placeholder used twice is reported once. The blanks around the name " Robe " do not
  // reach the result.
  EXPECT_EQ(expand_placeholders("{name}{manufacturer}{manufacturer}", v), (Expanded{"Robe", {"manufacturer"}}));
  EXPECT_EQ(expand_placeholders("", v), (Expanded{"", {}}));
}

TEST(Texts, ReplaceText) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    bool case_sensitive;
    // std::nullopt tells "not found" apart from a replacement that leaves an empty string.
    std::optional<std::string> expected;
  };
  // When case is ignored, the match is found in lower-cased text but has to be cut out of the
  // original. Where lower-casing changes the length, positions no longer line up and only an exact
  // match counts. For "aaa" and "aa", the search resumes after the first match, so the last "a"
  // stays and the result is "ba".
  const Case cases[] = {
      {"aaa", "aa", "b", true, "ba"},                        // left to right, no overlap
      {"Été ÉTÉ été", "été", "x", false, "x x x"},           // accented capitals
      {"ÉTÉ", "ÉTÉ", "x", true, "x"},
      {"Straße", "STRASSE", "x", false, std::nullopt},       // ß lower-cases to itself: no match
      {"İstanbul", "istanbul", "x", false, std::nullopt},    // İ grows when lower-cased: exact only
      {"İstanbul", "İst", "X", false, "Xanbul"},             // exact fallback
      {"ΣΑΣ", "σας", "x", false, "x"},                       // final sigma
      {"abc", "B", "x", false, "axc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replace_text(c.text, c.search, c.replacement, c.case_sensitive), c.expected);
  }
  // The Kelvin sign shrinks and İ grows when lower-cased: same total length, shifted spans.
  // A span that would cut a character falls back to exact matching.
  const std::string shifted = "\u212A\u0130\u0130A";
  // In UTF-8 the Kelvin sign takes 3 bytes and its lower case 1, while İ takes 2 and its lower
  // case 3. Both texts are thus 8 bytes long (3+2+2+1 and 1+3+3+1), so comparing total lengths
  // would not reveal the shift. The "k" found at byte 0 would cut the 3-byte sign, and the exact
  // search then finds nothing.
  EXPECT_EQ(replace_text(shifted, "k", "x", false), std::nullopt);
  // The final letter sits at byte 7 in both forms, so its span falls on a whole character and can
  // be replaced.
  EXPECT_EQ(replace_text(shifted, "a", "x", false), "\u212A\u0130\u0130x");
}

TEST(Texts, Slugify) {
  struct Case {
    const char* text;
    const char* slug;
  };
  // Runs of separators give one hyphen, with none at either end: "--A--b--" becomes "a-b". Only
  // some accented letters have a plain form: Ñ gives "n", but Ò and Œ contribute no letter, hence
  // "pera" and "uvre". A text with nothing usable gives an empty slug, which plan_texts reports as
  // an ignored line.
  const Case cases[] = {
      {"Été 2024 — Crème brûlée!", "ete-2024-creme-brulee"},
      {"Ça coûte 10 €", "ca-coute-10"},
      {"Òpera", "pera"},
      {"!!!", ""},
      {"", ""},
      {"--A--b--", "a-b"},
      {"ÀÁÂÄ ÇÈÉÊË ÍÎÏ Ñ ÓÔÖ ÙÚÛÜ", "aaaa-ceeee-iii-n-ooo-uuuu"},
      {"ãåæìðòõøýþÿœß", ""},
      {"Œuvre", "uvre"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text), c.slug) << c.text;
}
