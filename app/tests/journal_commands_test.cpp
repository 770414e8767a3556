// The journal's read side and the saved views, through the dispatcher, against the
// fake shop's catalog copied into the cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include "plans/plan.hpp"
#include "shop_fixture.hpp"
#include "temp_dir.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {
namespace {

using testing::read_file;
using vrk::store::ChangeOutcome;
using vrk::store::PlanChange;

// 2^62 is 4611686018427387904, which fits a signed 64-bit integer and lies far above the ids of
// the products here. The tests use it for lines that stand for no existing product.
constexpr std::uint64_t made_up_id = std::uint64_t{1} << 62;

// Adds nothing to the base fixture: each test starts its own fake shop and opens it, which lets
// the first test run with no shop open at all.
class JournalCommandsTest : public testing::ShopTest {};

TEST_F(JournalCommandsTest, WithoutAnOpenShop) {
  // The arguments are well formed, so the missing shop is the only ground for refusal.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"journal_list", Json::object()},
           {"journal_detail", {{"actionId", 1}, {"kind", "price"}}},
           {"journal_export", {{"actionId", 1}, {"kind", "price"}}},
           {"views_get", Json::object()},
           {"views_set", {{"views", "{}"}}}})
    EXPECT_EQ(refusal(cmd, args), "aucune boutique ouverte") << cmd;
  // A string where a number is expected is turned down with the argument's name, even though no
  // shop is open: argument checks come before the shop check.
  auto bad = call("journal_detail", {{"actionId", "1"}, {"kind", "price"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.find("invalid args `actionId` for command `journal_detail`"), std::string::npos) << bad.value;
}

TEST_F(JournalCommandsTest, ListShowsTheOpenProfileNewestFirst) {
  vrk::testing::FakeShop fake;
  const std::string profile = open(fake);
  // One line succeeded and one met a conflict, which gives the counts 1, 1 and 0 in the listing
  // below, with nothing pending.
  const auto first = journal_action(profile, "price", "Prix +5 %", {{1, "price", "10", "10.5"}, {2, "price", "3", "4"}},
                                    {{"ok", 1, std::nullopt}, {"conflict", 2, "modifié"}});
  // Recorded under another profile, so it must not show up: three entries are expected below
  // although four actions exist.
  journal_action("p-other", "price", "Ailleurs", {{1, "price", "1", "2"}}, {});
  const auto undo1 = journal_action(profile, "undo", "Annuler « Prix +5 % »", {{1, "price", "10.5", "10"}},
                                    {{"ok", 1, std::nullopt}}, std::nullopt, first);
  // A second undo of the same action, stopped with a message and without any line. Being the newer
  // one, it is the undo that undoneBy names.
  const auto undo2 = journal_action(profile, "undo", "Annuler « Prix +5 % »", {}, {}, "arrêt demandé", first);

  const Json listed = ok("journal_list");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], undo2);
  EXPECT_EQ(listed[1]["id"], undo1);
  EXPECT_EQ(listed[2].dump(),
            Json::parse(R"({"id":)" + std::to_string(first) +
                        R"(,"kind":"price","label":"Prix +5 %","startedAt":1700000000,"finishedAt":1700000005,)"
                        R"("status":"done","ok":1,"conflicts":1,"errors":0,"message":null,"undoOf":null,"undoneBy":)" +
                        std::to_string(undo2) + R"(,"pending":0})")
                .dump());
  // Member order as the page reads it.
  const std::string raw = call("journal_list").value;
  // Searches the raw answer, because the order of members has to be seen in the text as sent.
  EXPECT_NE(raw.find(R"("status":"stopped","ok":0,"conflicts":0,"errors":0,"message":"arrêt demandé","undoOf":)"),
            std::string::npos)
      << raw;

  // The profile now has 253 actions and the list stops at 200. Newest first, that runs from n249
  // down to n50, since 249 - 199 = 50.
  for (int i = 0; i < 250; ++i) journal_action(profile, "price", "n" + std::to_string(i), {}, {});
  const Json many = ok("journal_list");
  ASSERT_EQ(many.size(), 200u);
  EXPECT_EQ(many[0]["label"], "n249");
  EXPECT_EQ(many[199]["label"], "n50");
}

TEST_F(JournalCommandsTest, DetailLabelsEntitiesByKind) {
  vrk::testing::FakeShop fake;
  const std::string profile = open(fake);
  const auto ids = first_ids(2);
  const auto products = cached(ids);
  ASSERT_EQ(products.size(), 2u);
  // The second product comes first and appears twice, so the checks below can tell recorded order
  // from id order. The last two ids match no product.
  const std::vector<PlanChange> lines = {{ids[1], "price", "3", "4"},
                                         {ids[0], "price", "1", "2"},
                                         {ids[1], "active", "true", "false"},
                                         {9999999, "price", "5", "6"},
                                         {made_up_id + 5, "create", "", "{}"}};
  // Outcomes are given for two ids only; the line of ids[0] has none and must read "pending".
  const auto id = journal_action(profile, "price", "Prix", lines, {{"ok", static_cast<std::int64_t>(ids[1]), std::nullopt},
                                                                    {"error", 9999999, "introuvable"}});
  // Labels follow the kind passed by the caller, not the one recorded: further down this same
  // price action is read under other kinds and loses its labels.
  const Json detail = ok("journal_detail", {{"actionId", id}, {"kind", "price"}});
  ASSERT_EQ(detail.size(), 5u);
  const std::string name1 = products[1].reference + " \u00B7 " + products[1].name;
  EXPECT_EQ(detail[0].dump(), Json({{"productId", ids[1]}, {"field", "price"}, {"old", "3"}, {"new", "4"},
                                    {"status", "ok"}, {"message", nullptr}, {"label", name1}})
                                  .dump());
  EXPECT_EQ(detail[1]["label"], products[0].reference + " \u00B7 " + products[0].name);
  EXPECT_EQ(detail[1]["status"], "pending");
  EXPECT_EQ(detail[2]["label"], name1);
  // An id without a product gives an empty label, while the line itself and its error message are
  // still shown.
  EXPECT_EQ(detail[3]["label"], "");
  EXPECT_EQ(detail[3]["message"], "introuvable");
  // The id must travel as an integer. A double near 2^62 moves in steps of 1024, so the + 5 would
  // be lost.
  EXPECT_EQ(detail[4]["productId"], made_up_id + 5);
  EXPECT_EQ(detail[4]["label"], "");

  // Without a reference the name alone, without a name the reference alone.
  cache_exec("UPDATE products SET reference = '' WHERE id = ?1", static_cast<std::int64_t>(ids[1]));
  // The cache is edited after the action was recorded and the labels change with it, so they are
  // looked up at reading time and not kept in the journal.
  cache_exec("UPDATE products SET name = '' WHERE id = ?1", static_cast<std::int64_t>(ids[0]));
  const Json bare = ok("journal_detail", {{"actionId", id}, {"kind", "price"}});
  EXPECT_EQ(bare[0]["label"], products[1].name);
  EXPECT_EQ(bare[1]["label"], products[0].reference);
  // Member order as written.
  EXPECT_TRUE(call("journal_detail", {{"actionId", id}, {"kind", "price"}})
                  .value.starts_with(R"([{"productId":)" + std::to_string(ids[1]) +
                                     R"(,"field":"price","old":"3","new":"4","status":"ok","message":null,"label":)"));

  // The same ids under a non-product kind carry no label; category kinds name categories.
  for (const char* kind : {"order_state", "customer_groups", "group_update", "cart_rules_purge", "export"})
    for (const auto& l : ok("journal_detail", {{"actionId", id}, {"kind", kind}})) EXPECT_EQ(l["label"], "") << kind;
  std::vector<vrk::records::CategoryNode> tree;
  {
    // The tree is copied under the cache lock, and the block lets go of the lock before the next
    // commands.
    auto s = shop();
    std::lock_guard lock(s->catalog_cache->lock);
    tree = *vrk::store::category_tree_counts(s->catalog_cache->cache, {});
  }
  ASSERT_GE(tree.size(), 2u);
  // One category that exists and one that does not: the first is labelled with its name, the
  // second stays blank.
  const auto cat = journal_action(profile, "category_rename", "Renommer",
                                  {{tree[1].id, "categoryName", "a", "b"}, {4000000, "categoryName", "c", "d"}}, {});
  const Json cats = ok("journal_detail", {{"actionId", cat}, {"kind", "category_rename"}});
  EXPECT_EQ(cats[0]["label"], tree[1].name);
  EXPECT_EQ(cats[1]["label"], "");

  // An unknown action reads as an empty list here, whereas undo_preview and journal_retry_preview
  // refuse it.
  EXPECT_EQ(ok("journal_detail", {{"actionId", 424242}, {"kind", "price"}}), Json::array());

  // At most 5,000 lines, in recorded order.
  std::vector<PlanChange> big;
  // The ids follow the recorded order from 1 to 6000, so index 4999 holding id 5000 proves that
  // the first 5,000 lines are kept and the tail is cut.
  for (std::uint64_t i = 1; i <= 6000; ++i) big.push_back({i, "quantity", "1", "2"});
  const auto large = journal_action(profile, "stock", "Stock", big, {});
  const Json cut = ok("journal_detail", {{"actionId", large}, {"kind", "stock"}});
  ASSERT_EQ(cut.size(), 5000u);
  EXPECT_EQ(cut[4999]["productId"], 5000);
}

TEST_F(JournalCommandsTest, ExportWritesTheCsvFile) {
  vrk::testing::FakeShop fake;
  const std::string profile = open(fake);
  const auto ids = first_ids(1);
  const auto p = cached(ids).at(0);
  // Each text tries one rule of the CSV writer: the separator, quotes, a line break, formula
  // starts and signed numbers. The single error outcome for 9999999 applies to both of its lines;
  // the ids without an outcome are exported as not sent.
  const auto id = journal_action(profile, "stock", "Stock",
                                 {{ids[0], "quantity", "3", "-2"},
                                  {9999999, "reference", "a;b", "say \"hi\""},
                                  {9999999, "name", "two\r\nlines", "=SUM(A1)"},
                                  {made_up_id, "create", "+33", "@x, y"}},
                                 {{"error", 9999999, "refusé; \"non\""}});
  const Json path = ok("journal_export", {{"actionId", id}, {"kind", "stock"}});
  const std::filesystem::path file = home.root() / "Downloads" / "Kelvaro" /
                                     ("journal-action-" + std::to_string(id) + ".csv");
  EXPECT_EQ(path, file.string());
  // Fields holding the separator or a quote are quoted, with inner quotes doubled. The two
  // characters of a line break become two spaces, so a record stays on one line. Texts starting
  // with = or @ get a leading apostrophe so that a spreadsheet does not run them as formulas,
  // while -2 and +33 stay as they are. The byte order mark at the start lets a spreadsheet
  // recognise UTF-8.
  const std::string expected =
      "\xEF\xBB\xBF"
      "Id;Produit;Champ;Avant;Apr\u00E8s;Statut;Message\r\n" +
      std::to_string(ids[0]) + ";" + p.reference + " \u00B7 " + p.name + ";Stock;3;-2;Non envoyée;\r\n" +
      "9999999;;Référence;\"a;b\";\"say \"\"hi\"\"\";Erreur;\"refusé; \"\"non\"\"\"\r\n"
      "9999999;;Nom;two  lines;'=SUM(A1);Erreur;\"refusé; \"\"non\"\"\"\r\n"
      "4611686018427387904;;Création;+33;'@x, y;Non envoyée;\r\n";
  EXPECT_EQ(read_file(file), expected);
  {
    // The list of revealed files is read under the fixture's mutex, in a block that ends before
    // the next export starts.
    std::lock_guard lock(m);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], file);
  }
  // No temporary file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

  // An unknown action gives the header alone; a second export replaces the file.
  const std::filesystem::path none = file.parent_path() / "journal-action-424242.csv";
  testing::write_file(none, "old content that is longer than the header line");
  // An action that does not exist is no failure for the export, which still writes a valid file.
  ok("journal_export", {{"actionId", 424242}, {"kind", "price"}});
  EXPECT_EQ(read_file(none), "\xEF\xBB\xBFId;Produit;Champ;Avant;Apr\u00E8s;Statut;Message\r\n");
}

TEST_F(JournalCommandsTest, ExportFolderFaults) {
  vrk::testing::FakeShop fake;
  open(fake);
  // "Downloads" is a file: the folder cannot be made.
  testing::write_file(home.root() / "Downloads", "x");
  // Action 1 was never recorded, but an unknown action would export fine, so the refusal can come
  // only from the folder.
  auto refused = call("journal_export", {{"actionId", 1}, {"kind", "price"}});
  EXPECT_EQ(Json::parse(refused.value)["kind"], "Server") << refused.value;
  EXPECT_EQ(refusal("journal_export", {{"actionId", 1}, {"kind", "price"}}), "Not a directory");
  std::filesystem::remove(home.root() / "Downloads");
  std::filesystem::create_directories(home.root() / "Downloads" / "Kelvaro");
  // Read and enter but not write: the folder exists and can be opened, yet no file can be created
  // in it.
  std::filesystem::permissions(home.root() / "Downloads" / "Kelvaro", std::filesystem::perms::owner_read |
                                                                          std::filesystem::perms::owner_exec);
  // Root is not held back by permission bits, so the check makes sense only for an ordinary user.
  if (::geteuid() != 0) {
    EXPECT_EQ(refusal("journal_export", {{"actionId", 1}, {"kind", "price"}}),
              "Permission denied");
  }
  // Write access returns, so the folder's mode plays no part in the next case.
  std::filesystem::permissions(home.root() / "Downloads" / "Kelvaro", std::filesystem::perms::owner_all);
  // No home folder: the Downloads folder cannot be named.
  unsetenv("HOME");
  EXPECT_EQ(refusal("journal_export", {{"actionId", 1}, {"kind", "price"}}), "unknown path");
  // The environment belongs to the whole process; without this, later tests would run without a
  // home folder.
  setenv("HOME", home.root().c_str(), 1);
  // None of the failed exports may have shown the user a file.
  std::lock_guard lock(m);
  EXPECT_TRUE(revealed.empty());
}

TEST_F(JournalCommandsTest, ViewsRoundTripPerProfile) {
  vrk::testing::FakeShop fake;
  open(fake);
  // Null means that nothing was ever saved, which differs from the empty text saved in the loop
  // below.
  EXPECT_TRUE(ok("views_get").is_null());
  // The views are stored as opaque text: valid JSON, text that is not JSON and the empty string
  // all come back unchanged.
  for (const std::string text : {R"({"views":[{"name":"Promo"}],"cols":[]})", "pas du JSON \"\n", ""}) {
    EXPECT_TRUE(ok("views_set", {{"views", text}}).is_null());
    EXPECT_EQ(ok("views_get"), text);
  }
  ok("views_set", {{"views", "a"}});
  ok("views_set", {{"views", "b"}});
  EXPECT_EQ(ok("views_get"), "b");
  EXPECT_NE(call("views_set", {{"views", 5}}).value.find("invalid args `views` for command `views_set`"),
            std::string::npos);

  // Another profile keeps its own value; the first one's is still there.
  vrk::testing::FakeShop other({"--seed", "2"});
  // The second shop opens as a profile of its own, so it starts with no saved views.
  const std::string second = open(other);
  EXPECT_TRUE(ok("views_get").is_null());
  ok("views_set", {{"views", "second"}});
  // Reads the journal store directly, which pins the key as "views:" followed by the profile.
  auto stored = journal().with([&](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, "views:" + second); });
  EXPECT_EQ(stored->value_or(""), "second");
}

TEST_F(JournalCommandsTest, UndoPlans) {
  vrk::testing::FakeShop fake;
  const std::string profile = open(fake);
  // Three lines will be ok, one a conflict and one an error. Only the ok lines changed the shop,
  // so the undo holds three.
  const std::vector<PlanChange> lines = {{1, "price", "1", "2"}, {2, "price", "3", "4"}, {3, "active", "true", "false"},
                                         {4, "price", "5", "6"}, {5, "price", "7", "8"}};
  const auto id = journal_action(profile, "price", "Prix +5 %", lines,
                                 {{"ok", 1, std::nullopt}, {"ok", 2, std::nullopt}, {"ok", 3, std::nullopt},
                                  {"conflict", 4, std::nullopt}, {"error", 5, "non"}});
  const Json undo = ok("undo_preview", {{"actionId", id}});
  EXPECT_EQ(undo["label"], "Annuler « Prix +5 % »");
  EXPECT_EQ(undo["lines"], 3);
  // This call is a preview too: it puts its own plan in the slot, which is why the plan id taken
  // from the earlier answer no longer works.
  EXPECT_TRUE(call("undo_preview", {{"actionId", id}}).value.starts_with(R"({"planId":)"));
  auto plan = shop()->plan_slot.take(undo["planId"]);
  ASSERT_FALSE(plan);  // the second preview replaced the first
  plan = shop()->plan_slot.take(Json::parse(call("undo_preview", {{"actionId", id}}).value)["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "undo");
  EXPECT_EQ(plan->params, "{\"undo_of\":" + std::to_string(id) + "}");
  EXPECT_EQ(plan->undo_of, static_cast<std::uint64_t>(id));
  std::vector<PlanChange> swapped = plan->lines;
  // Sorted by id because the order of the undo's lines is not what this test pins.
  std::sort(swapped.begin(), swapped.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // Old and new trade places: price "1" to "2" becomes "2" to "1". The undo thus expects to find
  // the value that the action wrote.
  EXPECT_EQ(swapped, (std::vector<PlanChange>{{1, "price", "2", "1"}, {2, "price", "4", "3"}, {3, "active", "false", "true"}}));

  // An undo of the undo writes the first values again.
  const auto undo_action = journal_action(profile, "undo", "Annuler « Prix +5 % »", swapped,
                                          {{"ok", 1, std::nullopt}}, std::nullopt, id);
  // An undo can be undone like another action, again with its ok lines only: one outcome was
  // recorded, so one line comes back.
  const Json again = ok("undo_preview", {{"actionId", undo_action}});
  EXPECT_EQ(again["label"], "Annuler « Annuler « Prix +5 % » »");
  EXPECT_EQ(again["lines"], 1);
  // Undone twice: the newer undo is named.
  const auto second_undo = journal_action(profile, "undo", "Annuler « Prix +5 % »", {}, {}, std::nullopt, id);
  // Kept to show that a refused preview leaves the waiting plan in its slot.
  const auto waiting_before = shop()->plan_slot.waiting_id();
  EXPECT_EQ(refusal("undo_preview", {{"actionId", id}}), "déjà annulée (action #" + std::to_string(second_undo) + ")");
  EXPECT_EQ(shop()->plan_slot.waiting_id(), waiting_before);

  // With no ok line the undo preview still answers, with a plan of zero lines; a retry with
  // nothing to send is refused instead.
  const auto nothing_ok = journal_action(profile, "stock", "Stock +1", {{1, "quantity", "1", "2"}}, {{"error", 1, "non"}});
  const Json empty = ok("undo_preview", {{"actionId", nothing_ok}});
  EXPECT_EQ(empty["lines"], 0);
  EXPECT_EQ(empty["label"], "Annuler « Stock +1 »");

  const std::pair<std::string, std::string> refused[] = {
      {"cart_rules_purge", "une suppression de codes promo ne s'annule pas : recréez les codes depuis l'export si besoin"},
      {"category_image", "une image de catégorie ne s'annule pas : envoyez à nouveau l'ancienne image"},
      {"group_delete", "une suppression de groupe ne s'annule pas : recréez le groupe et rangez-y les clients"},
      {"order_tracking", "un changement de commande ne s'annule pas (e-mails déjà envoyés) : changez à nouveau le statut"},
      {"order_state", "un changement de commande ne s'annule pas (e-mails déjà envoyés) : changez à nouveau le statut"}};
  // Every action here succeeded and has already been undone, so two grounds for refusal apply at
  // once. The text expected is the one for the kind.
  for (const auto& [kind, text] : refused) {
    const auto a = journal_action(profile, kind, "x", {{1, "f", "a", "b"}}, {{"ok", 1, std::nullopt}});
    journal_action(profile, "undo", "u", {}, {}, std::nullopt, a);  // the kind is tested first
    EXPECT_EQ(refusal("undo_preview", {{"actionId", a}}), text) << kind;
  }
  EXPECT_EQ(refusal("undo_preview", {{"actionId", 987654}}), "action introuvable");
  // Another shop's action: its ids mean nothing here.
  const auto elsewhere = journal_action("p-other", "price", "Ailleurs", {{1, "price", "1", "2"}}, {{"ok", 1, std::nullopt}});
  // The action exists but belongs to another profile, so the refusal says so instead of "action
  // introuvable". The retry preview gives the same answer.
  EXPECT_EQ(refusal("undo_preview", {{"actionId", elsewhere}}),
            "cette action a été faite sur une autre boutique : ouvrez-la pour annuler ou relancer l'action");
  EXPECT_EQ(refusal("journal_retry_preview", {{"actionId", elsewhere}, {"force", false}}),
            "cette action a été faite sur une autre boutique : ouvrez-la pour annuler ou relancer l'action");
}

TEST_F(JournalCommandsTest, RetryPlans) {
  vrk::testing::FakeShop fake;
  const std::string profile = open(fake);
  const std::vector<PlanChange> lines = {{1, "price", "1", "2"}, {2, "price", "3", "4"}, {3, "price", "5", "6"},
                                         {4, "price", "7", "8"}};
  const auto id = journal_action(profile, "order_state", "Expédiées", lines,
                                 {{"error", 3, "non"}, {"ok", 2, std::nullopt}, {"conflict", 4, std::nullopt}},
                                 "Boutique injoignable : délai");
  const Json retry = ok("journal_retry_preview", {{"actionId", id}, {"force", false}});
  EXPECT_EQ(retry["label"], "Relance de « Expédiées » (2 lignes)");
  EXPECT_EQ(retry["lines"], 2);
  auto plan = shop()->plan_slot.take(retry["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "retry");
  EXPECT_EQ(plan->params, "{\"retry_of\":" + std::to_string(id) + ",\"force\":false}");
  // A retry is not an undo, so the plan carries no link that would mark the first action as
  // undone.
  EXPECT_FALSE(plan->undo_of);
  // The unsent line and the failed one, in recorded order rather than outcome order, each with its
  // old value kept as the expected one.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{lines[0], lines[2]}));

  const Json forced = ok("journal_retry_preview", {{"actionId", id}, {"force", true}});
  EXPECT_EQ(forced["label"], "Forcer les conflits de « Expédiées » (1 ligne)");
  plan = shop()->plan_slot.take(forced["planId"]);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "retry_force");
  EXPECT_EQ(plan->params, "{\"retry_of\":" + std::to_string(id) + ",\"force\":true}");
  // The conflict alone, so the two previews share no line: one takes unsent and failed lines, the
  // other conflicts, and the ok line is in neither.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{lines[3]}));

  const auto clean = journal_action(profile, "price", "Prix", {{1, "price", "1", "2"}}, {{"ok", 1, std::nullopt}});
  // With every line ok, neither form of retry has anything to send, and the preview is refused
  // rather than answered with an empty plan.
  EXPECT_EQ(refusal("journal_retry_preview", {{"actionId", clean}, {"force", true}}), "aucune ligne à relancer");
  EXPECT_EQ(refusal("journal_retry_preview", {{"actionId", clean}, {"force", false}}), "aucune ligne à relancer");
  EXPECT_EQ(refusal("journal_retry_preview", {{"actionId", 987654}, {"force", false}}), "action introuvable");
  // The force flag has no default: leaving it out is an argument error, so overwriting is always
  // an explicit choice of the caller.
  EXPECT_NE(call("journal_retry_preview", {{"actionId", clean}}).value.find("missing required key force"),
            std::string::npos);
}

}  // namespace
}  // namespace vrk::app
