// The builder of the category tree edits on a small cached tree: every kind, its lines,
// its label and its refusals.
#include <gtest/gtest.h>

#include "plans/categories.hpp"

namespace vrk::app {
namespace {

using vrk::base::Json;
using vrk::records::CategoryActive;
using vrk::records::CategoryCreate;
using vrk::records::CategoryDelete;
using vrk::records::CategoryEdit;
using vrk::records::CategoryMove;
using vrk::records::CategoryNode;
using vrk::records::CategoryRename;

// The time is a constant because it goes into the client keys in hex, as in x65f00000-5, and these
// are compared as exact text.
constexpr std::uint64_t now = 0x65f00000;
// Lines that create or delete a category carry an id raised by 2^62, far above the ids in the
// tree: the parent's id for a creation (12 + 2^62), the category's own for a deletion (5 + 2^62).
constexpr std::uint64_t made_up = std::uint64_t{1} << 62;

// The parameters put the product count ahead of the two flags, unlike the struct, so that most
// nodes can leave the defaults out.
CategoryNode node(std::uint64_t id, std::uint64_t parent, std::string name, std::uint32_t depth,
                  std::uint32_t position, std::uint64_t products = 0, bool active = true, bool root = false) {
  return CategoryNode{id, parent, std::move(name), depth, position, active, root, 0, products};
}

// Racine > Accueil > {Soldes (1 product), Chaussures (2 products) > {Homme, Femme > Bottes, Enfant},
// Vide, Inactive}; Niveau 1 beside Accueil; 20 and 21 each other's parent.
const std::vector<CategoryNode> tree = {
    node(1, 0, "Racine", 0, 0, 0, true, true),
    node(2, 1, "Accueil", 1, 0, 0, true, true),
    node(12, 1, "Niveau 1", 1, 1),
    node(3, 2, "Soldes", 2, 0, 1),
    node(4, 2, "Chaussures", 2, 1, 2),
    node(5, 2, "Vide", 2, 2),
    node(6, 2, "Inactive", 2, 3, 0, false),
    node(7, 4, "Homme", 3, 0),
    node(8, 4, "Femme", 3, 1),
    node(9, 4, "Enfant", 3, 2),
    node(11, 8, "Bottes", 4, 0),
    node(20, 21, "Boucle A", 3, 0),
    node(21, 20, "Boucle B", 3, 0),
};

// The builder is called directly, with tree, time and texts given, so its answer depends on
// nothing else and whole plans can be compared. Between them the cases cover trimming, edits that
// change nothing, protected categories, ids the cache lacks and a looping tree.
TEST(CategoryEdit, EveryKindOnTheCachedTree) {
  const Json texts = Json::parse(R"({"1":{"metaTitle":"Vide"}})");
  // For a refusal the kind and the lines stay empty and are not looked at; the message alone is
  // compared.
  struct Case {
    CategoryEdit edit;
    std::string label_or_refusal;  // a refusal starts with "!"
    std::string kind;
    std::vector<PlanChange> lines;
  };
  // This is the old value of a deletion's line: name, parent, state and texts, what an undo needs
  // to create the category again. The client key joins "x", the time in hex and the category's id.
  const std::string snapshot =
      R"({"active":true,"clientKey":"x65f00000-5","name":"Vide","parentId":2,"texts":{"1":{"metaTitle":"Vide"}}})";
  // A move counts places without the moved category. Homme sent to 1000000 under Accueil lands at
  // 4, after the four children at 0 to 3; within Chaussures it lands at 2, as only two siblings
  // remain. Femme put back at 1 under Chaussures gives no line at all. Labels count the ids asked
  // for, lines the real changes: deactivating 3, 6 and 5 says 3 categories but gives two lines,
  // because 6 is already inactive, and 5 given twice says 2 but gives one.
  const std::vector<Case> cases = {
      {CategoryRename{3, "  Soldes  "}, "Renommer « Soldes » en « Soldes »", "category_rename", {}},
      {CategoryRename{3, "So;ldes"}, "!nom vide ou caractère interdit (<>;=#{})", "", {}},
      {CategoryRename{3, " "}, "!nom vide ou caractère interdit (<>;=#{})", "", {}},
      {CategoryRename{1, "Tout"},
       "Renommer « Racine » en « Tout »",
       "category_rename",
       {{1, "categoryName", "Racine", "Tout"}}},
      {CategoryRename{99, "X"}, "!catégorie #99 absente du cache : synchronisez", "", {}},
      {CategoryActive{{}, true}, "Activer 0 catégories", "category_active", {}},
      {CategoryActive{{3, 6, 5}, false},
       "Désactiver 3 catégories",
       "category_active",
       {{3, "categoryActive", "true", "false"}, {5, "categoryActive", "true", "false"}}},
      {CategoryActive{{5, 5}, false},
       "Désactiver 2 catégories",
       "category_active",
       {{5, "categoryActive", "true", "false"}}},
      {CategoryActive{{6}, true},
       "Activer « Inactive »",
       "category_active",
       {{6, "categoryActive", "false", "true"}}},
      {CategoryActive{{1}, true}, "Activer « Racine »", "category_active", {}},
      {CategoryActive{{1}, false}, "!« Racine » est une catégorie racine : elle reste active", "", {}},
      {CategoryActive{{3, 2}, false}, "!« Accueil » est une catégorie racine : elle reste active", "", {}},
      {CategoryActive{{3, 99}, false}, "!catégorie #99 absente du cache : synchronisez", "", {}},
      {CategoryMove{7, 2, 1000000},
       "Déplacer « Homme » dans « Accueil »",
       "category_move",
       {{7, "categoryParent", "4", "2"}, {7, "categoryPosition", "0", "4"}}},
      {CategoryMove{8, 2, 1},
       "Déplacer « Femme » dans « Accueil »",
       "category_move",
       {{8, "categoryParent", "4", "2"}, {8, "categoryPosition", "1", "1"}}},
      {CategoryMove{8, 4, 1}, "Réordonner « Femme »", "category_move", {}},
      {CategoryMove{9, 4, 0}, "Réordonner « Enfant »", "category_move", {{9, "categoryPosition", "2", "0"}}},
      {CategoryMove{7, 4, 1000000},
       "Réordonner « Homme »",
       "category_move",
       {{7, "categoryPosition", "0", "2"}}},
      {CategoryMove{4, 11, 0},
       "!impossible de déplacer une catégorie dans elle-même ou une sous-catégorie",
       "",
       {}},
      {CategoryMove{4, 4, 0},
       "!impossible de déplacer une catégorie dans elle-même ou une sous-catégorie",
       "",
       {}},
      {CategoryMove{2, 12, 0}, "!« Accueil » est une catégorie racine : elle ne se déplace pas", "", {}},
      {CategoryMove{3, 99, 0}, "!catégorie #99 absente du cache : synchronisez", "", {}},
      // A cached tree whose parent links loop still answers.
      {CategoryMove{3, 21, 0},
       "Déplacer « Soldes » dans « Boucle B »",
       "category_move",
       {{3, "categoryParent", "2", "21"}, {3, "categoryPosition", "0", "0"}}},
      {CategoryDelete{3},
       "!« Soldes » n'est pas vide (1 produit, 0 sous-catégorie) : videz-la d'abord",
       "",
       {}},
      {CategoryDelete{4},
       "!« Chaussures » n'est pas vide (2 produits, 3 sous-catégories) : videz-la d'abord",
       "",
       {}},
      {CategoryDelete{8},
       "!« Femme » n'est pas vide (0 produit, 1 sous-catégorie) : videz-la d'abord",
       "",
       {}},
      {CategoryDelete{12}, "!« Niveau 1 » est une catégorie racine ou d'accueil : elle reste", "", {}},
      {CategoryDelete{1}, "!« Racine » est une catégorie racine ou d'accueil : elle reste", "", {}},
      {CategoryDelete{99}, "!catégorie #99 absente du cache : synchronisez", "", {}},
      {CategoryDelete{5},
       "Supprimer la catégorie « Vide »",
       "category_delete",
       {{5 + made_up, "categoryCreate", snapshot,
         R"({"categoryId":5,"clientKey":"x65f00000-5","delete":true})"}}},
      {CategoryCreate{"  Nouveautés  ", 12, true},
       "Nouvelle catégorie « Nouveautés » dans « Niveau 1 »",
       "category_create",
       {{12 + made_up, "categoryCreate", "",
         R"({"active":true,"clientKey":"c65f00000-12","name":"Nouveautés","parentId":12})"}}},
      {CategoryCreate{"<b>", 12, true}, "!nom vide ou caractère interdit (<>;=#{})", "", {}},
      {CategoryCreate{"Nouveau", 99, false}, "!catégorie #99 absente du cache : synchronisez", "", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index names the failing case in the output. A failed ASSERT leaves the whole test, so
    // the cases after it do not run.
    SCOPED_TRACE(i);
    auto plan = build_category_edit_preview(tree, c.edit, now, texts);
    if (c.label_or_refusal.starts_with("!")) {
      ASSERT_FALSE(plan) << plan->label;
      // The "!" only marks the expected kind of result; it is cut off before the text is compared,
      // and the error must be a validation error.
      EXPECT_EQ(plan.error(), vrk::base::AppError::validation(c.label_or_refusal.substr(1)));
      // A refused edit has no plan to read, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->label, c.label_or_refusal);
    EXPECT_EQ(plan->kind, c.kind);
    EXPECT_EQ(plan->lines, c.lines);
  }

  // A deletion without the shop's texts keeps null in its snapshot.
  auto bare = build_category_edit_preview(tree, CategoryDelete{5}, 0, nullptr);
  // The time is 0 here, which also shows that the hex number in the key is not padded: x0-5.
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->lines.at(0).old,
            R"({"active":true,"clientKey":"x0-5","name":"Vide","parentId":2,"texts":null})");
}

TEST(CategoryEdit, NamesAndSiblingIndexes) {
  // The trimming takes a no-break space and a tab as well as plain spaces, and leaves the
  // apostrophe and the inner space alone.
  EXPECT_EQ(check_category_name("\u00a0Soldes d'été\t").value(), "Soldes d'été");
  // The first two are empty once trimmed; each of the others holds one forbidden character between
  // two good ones.
  for (const char* bad : {"", "  ", "a<b", "a>b", "a;b", "a=b", "a#b", "a{b", "a}b"})
    EXPECT_FALSE(check_category_name(bad)) << bad;
  // Positions may have gaps or ties: position, then id.
  const std::vector<CategoryNode> siblings = {node(30, 2, "a", 2, 5), node(31, 2, "b", 2, 5),
                                              node(32, 2, "c", 2, 1), node(33, 3, "d", 3, 0)};
  // Sorted by position, then id, the children of 2 are 32 (position 1), 30 and 31 (both 5), hence
  // the indexes 0, 1 and 2. The index is a rank, not the stored position: 30 has position 5 but
  // index 1. Node 33 has another parent and is first among its own siblings.
  EXPECT_EQ(sibling_index(siblings, siblings[0]), 1u);
  EXPECT_EQ(sibling_index(siblings, siblings[1]), 2u);
  EXPECT_EQ(sibling_index(siblings, siblings[2]), 0u);
  EXPECT_EQ(sibling_index(siblings, siblings[3]), 0u);
}

}  // namespace
}  // namespace vrk::app
