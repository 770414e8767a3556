// The category commands through the dispatcher against the fake shop: the tree, the
// module gate, texts, image and tree edits, each applied by bulk_apply and undone.
#include <gtest/gtest.h>

#include "plans/categories.hpp"
#include "profiles/portable.hpp"
#include "shop_fixture.hpp"
#include "temp_dir.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/store/catalog_cache.hpp"

namespace vrk::app {
namespace {

// Each test builds its own fake shop and opens it, so what one test edits does not reach the next.
// The helpers look at an edit from two sides: list() and ok() go through the dispatcher and show
// what the commands answer, while state() asks the fake shop itself. A test that checks both sees
// an edit that reached only one of them.
class CategoryCommandsTest : public testing::ShopTest {
 protected:
  // The base fixture is set up before open(), which it provides.
  void SetUp() override {
    ShopTest::SetUp();
    open(fake);
  }
  Json list() { return ok("categories_list"); }
  // The pointer leads into the array passed in. With a temporary, as in listed(list(), id), it
  // holds only until the end of the full expression, so callers compare or dereference it at once
  // and never keep it. An id that is not in the array gives nullptr.
  const Json* listed(const Json& nodes, std::uint64_t id) {
    for (const auto& n : nodes)
      if (n["id"] == id) return &n;
    return nullptr;
  }
  // A category of depth 2 or more without products or subcategories in the cache.
  Json empty_leaf(const Json& nodes) {
    for (const auto& n : nodes) {
      // Depth 0 is the root and depth 1 holds the home categories; the edit builder refuses to
      // delete either, so a leaf for the deletion test has to lie deeper.
      if (n["depth"] < 2 || n["products"] != 0) continue;
      bool parent = false;
      // A node does not say whether it has children, so the whole array is searched for one that
      // names it as parent.
      for (const auto& m : nodes) parent = parent || m["parentId"] == n["id"];
      if (!parent) return n;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, hence the null value
    // returned after it.
    ADD_FAILURE() << "no empty category";
    return Json();
  }
  // This only stores a plan and answers its label, line count and planId. The shop changes when
  // bulk_apply is given that planId.
  Json edit(const Json& e) { return ok("category_edit_preview", {{"edit", e}}); }
  // The plan a preview stored (taken out of the slot).
  std::optional<StoredPlan> shop_plan(const Json& preview) {
    // Taking the plan empties the slot, so a preview inspected this way is not the one to apply:
    // the tests below ask for a new preview before they call bulk_apply.
    return shop()->plan_slot.take(preview["planId"]);
  }
  // Applies the plan a preview answered, then undoes the run; answers the two runs.
  std::pair<Json, Json> apply_then(const Json& preview, const std::function<void()>& between) {
    // The ids form a chain: the preview's planId starts the run, the run's actionId asks for the
    // undo, and the undo is itself a plan with its own planId that bulk_apply runs.
    const Json run = ok("bulk_apply", {{"planId", preview["planId"]}});
    // The callback runs while the edit is in force, the only moment at which its effect can be
    // checked, since the undo follows at once.
    between();
    const Json undo = ok("undo_preview", {{"actionId", run["actionId"]}});
    return {run, ok("bulk_apply", {{"planId", undo["planId"]}})};
  }
  // This reads the fake shop's own record rather than the cached tree. A category that no longer
  // exists comes back as null.
  Json state(std::uint64_t id) {
    return fake.control(vrk::shop::HttpMethod::Get, "state?entity=category&id=" + std::to_string(id));
  }
  std::vector<std::string> targets_with(std::string_view part) {
    std::vector<std::string> out;
    for (const auto& t : fake.targets())
      if (t.find(part) != std::string::npos) out.push_back(t);
    return out;
  }

  vrk::testing::FakeShop fake;
};

TEST_F(CategoryCommandsTest, TheListIsTheCachedTree) {
  const std::string listed_text = call("categories_list").value;
  // An empty ids list must give the same bytes as categories_list, which is why the raw answers
  // are compared and not the parsed ones.
  EXPECT_EQ(listed_text, call("category_tree", {{"ids", Json::array()}}).value);
  const Json nodes = Json::parse(listed_text);
  ASSERT_GT(nodes.size(), 3u);
  // Checking the text also pins the order of the keys. The prefix stops just before the product
  // count, which the test leaves open.
  EXPECT_TRUE(listed_text.starts_with(
      R"([{"id":1,"parentId":0,"name":"Racine","depth":0,"active":true,"isRoot":true,)"
      R"("selected":0,"position":0,"products":)"))
      << listed_text.substr(0, 200);
}

TEST_F(CategoryCommandsTest, ASubcategoryCreatedThenUndone) {
  // The name is sent with a space at each end; the label below and the name found in the list show
  // that it was trimmed.
  const Json created =
      edit({{"kind", "create"}, {"name", " Nouveautés été "}, {"parentId", 2}, {"active", true}});
  EXPECT_EQ(created["label"], "Nouvelle catégorie « Nouveautés été » dans « Accueil »");
  EXPECT_EQ(created["lines"], 1);
  // The shop gives the new category its id during the run, so the id is picked up inside the
  // callback and used again after the undo.
  std::uint64_t made = 0;
  apply_then(created, [&] {
    for (const auto& n : list())
      if (n["name"] == "Nouveautés été") {
        made = n["id"];
        EXPECT_EQ(n["parentId"], 2);
        EXPECT_EQ(n["depth"], 2);
      }
    // ASSERT_NE leaves only the lambda. The undo and the checks after it still run, with made at 0
    // if the category was not found.
    ASSERT_NE(made, 0u);
  });
  EXPECT_EQ(listed(list(), made), nullptr);
  EXPECT_TRUE(state(made).is_null());
  // The undo named the category by its client key, without expected values.
  Json row;
  // Each matching request overwrites row, so the last one stays. The run posts first and the undo
  // second, so row ends up as the undo's first row.
  for (const auto& e : fake.log())
    if (e["target"].get<std::string>().find("vrk_bulk") != std::string::npos)
      row = Json::parse(e["body"].get<std::string>())["rows"][0];
  // Id 0 stands where a category id would be: the row finds its category through clientKey alone.
  EXPECT_EQ(row["id"], 0);
  EXPECT_EQ(row["set"]["categoryCreate"]["delete"], true);
  // Keys of creations start with "c" and those of deletions with "x". The builder's test shows the
  // full form, such as c65f00000-12: the time in hex, then the parent's id.
  EXPECT_TRUE(row["set"]["categoryCreate"]["clientKey"].get<std::string>().starts_with("c"));
  EXPECT_FALSE(row.contains("expect"));
}

TEST_F(CategoryCommandsTest, AnEmptyCategoryDeletedThenBroughtBackWithItsTexts) {
  const Json leaf = empty_leaf(list());
  const std::uint64_t id = leaf["id"];
  const std::string name = leaf["name"];
  // The texts are read while the category still exists; after the deletion there would be nothing
  // left to compare the restored ones with.
  const Json texts_before = ok("category_texts", {{"id", id}})["texts"];
  const Json deleted = edit({{"kind", "delete"}, {"id", id}});
  EXPECT_EQ(deleted["label"], "Supprimer la catégorie « " + name + " »");
  std::uint64_t back = 0;
  // The deletion must show on both sides: the entry is gone from the list and the shop's own
  // record is null.
  apply_then(deleted, [&] {
    EXPECT_EQ(listed(list(), id), nullptr);
    EXPECT_TRUE(state(id).is_null());
  });
  // The undo creates the category again, so the test does not count on the old id and searches by
  // name and parent instead.
  for (const auto& n : list())
    if (n["name"] == name && n["parentId"] == leaf["parentId"]) back = n["id"];
  ASSERT_NE(back, 0u);
  // The new category must carry every text of the deleted one, which works only if the plan kept
  // them before the deletion.
  EXPECT_EQ(ok("category_texts", {{"id", back}})["texts"], texts_before);
}

TEST_F(CategoryCommandsTest, RenameMoveAndDeactivationAppliedThenUndone) {
  const Json nodes = list();
  std::vector<Json> under_home;
  for (const auto& n : nodes)
    if (n["parentId"] == 2) under_home.push_back(n);
  // Two of these children are edited below; the assertion stops the test before the array is
  // indexed if the fake tree is too small.
  ASSERT_GE(under_home.size(), 3u);
  const Json a = under_home[0], b = under_home[1];
  const std::uint64_t ida = a["id"], idb = b["id"];

  const Json renamed = edit({{"kind", "rename"}, {"id", ida}, {"name", "Renommée"}});
  EXPECT_EQ(renamed["label"], "Renommer « " + a["name"].get<std::string>() + " » en « Renommée »");
  // state() reads the shop and listed() the list command. Both must show the new name straight
  // after the run, without the test asking for a sync.
  apply_then(renamed, [&] {
    EXPECT_EQ(state(ida)["name"], "Renommée");
    EXPECT_EQ((*listed(list(), ida))["name"], "Renommée");
  });
  EXPECT_EQ(state(ida)["name"], a["name"]);

  // b moves under a, placed last there; the undo puts it back at its place under home.
  const std::uint64_t b_index = b["position"];
  // The position is far beyond the number of siblings; the builder brings it down to the last
  // index, so a caller can ask for the end without counting.
  const Json moved = edit({{"kind", "move"}, {"id", idb}, {"parentId", ida}, {"position", 1000000}});
  // One line changes the parent and the other the position. The undo has to reverse both, as the
  // two checks after it confirm.
  EXPECT_EQ(moved["lines"], 2);
  apply_then(moved, [&] {
    EXPECT_EQ(state(idb)["parentId"], ida);
    EXPECT_EQ((*listed(list(), idb))["parentId"], ida);
  });
  EXPECT_EQ(state(idb)["parentId"], 2);
  EXPECT_EQ(state(idb)["position"], b_index);

  const Json off = edit({{"kind", "active"}, {"ids", {ida, idb}}, {"active", false}});
  // With two ids the label gives their number; with a single one it gives the category's name.
  EXPECT_EQ(off["label"], "Désactiver 2 catégories");
  apply_then(off, [&] {
    EXPECT_EQ(state(ida)["active"], false);
    EXPECT_EQ((*listed(list(), idb))["active"], false);
  });
  // The values are compared with those read at the start and not with a literal true, so the check
  // is that the undo restored what was there.
  EXPECT_EQ(state(ida)["active"], a["active"]);
  EXPECT_EQ(state(idb)["active"], b["active"]);
}

TEST_F(CategoryCommandsTest, Texts) {
  const std::uint64_t id = empty_leaf(list())["id"];
  const Json shop = ok("category_texts", {{"id", id}});
  ASSERT_TRUE(shop.contains("hasImage"));
  // The shop's present title is sent back unchanged below, to show that an equal value is left out
  // of the plan.
  const std::string title = shop["texts"]["1"]["metaTitle"];
  const std::string name = (*listed(list(), id))["name"];

  // Only the changed pairs; a language the shop does not know compares against empty texts.
  const Json p =
      ok("category_texts_preview", {{"id", id},
                                    {"texts",
                                     {{"1", {{"metaTitle", title}, {"metaDescription", "Nouvelle"}}},
                                      {"7", {{"metaTitle", "Titre"}, {"description", ""}}}}}});
  EXPECT_EQ(p["label"], "Textes et SEO de « " + name + " »");
  // Both languages go into one line, because a line covers the category's texts as a whole.
  EXPECT_EQ(p["lines"], 1);
  auto plan = shop_plan(p);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, "category_texts");
  const std::string old_description = shop["texts"]["1"]["metaDescription"];
  // In language 1 the title equals the shop's and drops out, so only the description stays. In
  // language 7 everything is compared with "": the title "Titre" differs and stays, while the
  // empty description is equal and drops out. The old description is pasted in unescaped, so it
  // must hold no character that JSON would escape.
  EXPECT_EQ(plan->lines.at(0).old,
            R"({"1":{"metaDescription":")" + old_description + R"("},"7":{"metaTitle":""}})");
  EXPECT_EQ(plan->lines.at(0).new_, R"({"1":{"metaDescription":"Nouvelle"},"7":{"metaTitle":"Titre"}})");

  // Upper case, digits, hyphens and underscores all pass.
  for (const char* good : {"chaussures-homme_2024", "Chaussures"})
    EXPECT_EQ(
        ok("category_texts_preview", {{"id", id}, {"texts", {{"1", {{"linkRewrite", good}}}}}})["lines"], 1);
  // A space, a slash and an accented letter are refused, and so is an empty value, whose message
  // then quotes nothing between the guillemets.
  for (const char* bad : {"chaussures homme", "chaussures/homme", "", "été"})
    EXPECT_EQ(refusal("category_texts_preview", {{"id", id}, {"texts", {{"1", {{"linkRewrite", bad}}}}}}),
              std::string("URL simplifiée « ") + bad + " » : lettres, chiffres et tirets seulement");
  // An invalid simplified URL the shop already holds is refused all the same.
  fake.fault({{"route", "vrk_texts"},
              {"status", 200},
              {"body", R"({"texts":{"1":{"linkRewrite":"été"}}})"},
              {"times", 1}});
  // The value sent equals the one the shop was made to answer, so a comparison alone would find no
  // change. The refusal shows that the check covers every value sent, not just the changed ones.
  EXPECT_EQ(refusal("category_texts_preview", {{"id", id}, {"texts", {{"1", {{"linkRewrite", "été"}}}}}}),
            "URL simplifiée « été » : lettres, chiffres et tirets seulement");

  // Nothing changed: an empty plan; a category the cache lacks is named by its id.
  EXPECT_EQ(ok("category_texts_preview", {{"id", id}, {"texts", Json::object()}})["lines"], 0);
  EXPECT_EQ(
      ok("category_texts_preview", {{"id", 42424242}, {"texts", {{"1", {{"metaTitle", "X"}}}}}})["label"],
      "Textes et SEO de « #42424242 »");

  // Applied: the shop holds the new description.
  const Json applied =
      ok("category_texts_preview", {{"id", id}, {"texts", {{"1", {{"metaDescription", "Écrite"}}}}}});
  // The new preview is needed because shop_plan() took the first plan out of the slot.
  EXPECT_EQ(ok("bulk_apply", {{"planId", applied["planId"]}})["report"]["ok"], 1);
  EXPECT_EQ(ok("category_texts", {{"id", id}})["texts"]["1"]["metaDescription"], "Écrite");
}

TEST_F(CategoryCommandsTest, Image) {
  const Json leaf = empty_leaf(list());
  const std::uint64_t id = leaf["id"];
  const std::string name = leaf["name"];
  // The limit counts base64 characters, not decoded bytes: 11200000 pass and one more is refused.
  // As four characters carry three bytes, that is 8400000 bytes of image.
  EXPECT_EQ(ok("category_image_preview", {{"id", id}, {"data", std::string(11200000, 'A')}})["lines"], 1);
  EXPECT_EQ(refusal("category_image_preview", {{"id", id}, {"data", std::string(11200001, 'A')}}),
            "image de plus de 8 Mo");
  // An empty string still counts as a new image, not as a removal; the label and the stored value
  // below both show it.
  const Json empty = ok("category_image_preview", {{"id", id}, {"data", ""}});
  EXPECT_EQ(empty["label"], "Nouvelle image pour « " + name + " »");
  auto plan = shop_plan(empty);
  ASSERT_TRUE(plan);
  // The old value is empty: the line does not hold the image that was there before.
  EXPECT_EQ(plan->lines, (std::vector<PlanChange>{{id, "categoryImage", "", R"({"data":""})"}}));
  EXPECT_EQ(ok("category_image_preview", {{"id", 42424242}, {"data", "QUJD"}})["label"],
            "Nouvelle image pour « #42424242 »");

  const Json removed = ok("category_image_preview", {{"id", id}, {"data", nullptr}});
  EXPECT_EQ(removed["label"], "Image retirée de « " + name + " »");
  // Leaving data out means the same as sending null: the line asks for a deletion.
  EXPECT_EQ(shop_plan(ok("category_image_preview", {{"id", id}}))->lines.at(0).new_, R"({"delete":true})");

  const Json set = ok("category_image_preview", {{"id", id}, {"data", "QUJD"}});
  const Json run = ok("bulk_apply", {{"planId", set["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 1);
  EXPECT_EQ(ok("category_texts", {{"id", id}})["hasImage"], true);
  // With no old image in the plan line there is nothing to send back, so the undo is refused
  // before any plan is made.
  EXPECT_EQ(refusal("undo_preview", {{"actionId", run["actionId"]}}),
            "une image de catégorie ne s'annule pas : envoyez à nouveau l'ancienne image");
  // Taking the image away again therefore needs a removal of its own, previewed and applied like
  // any edit.
  const Json cleared = ok("category_image_preview", {{"id", id}, {"data", nullptr}});
  ok("bulk_apply", {{"planId", cleared["planId"]}});
  EXPECT_EQ(ok("category_texts", {{"id", id}})["hasImage"], false);
}

// The journal keeps an applied image's size and digest: settings.db does not take the
// megabytes, and the detail, the export and a retry read the same line.
TEST_F(CategoryCommandsTest, AnAppliedImageIsJournaledBySizeAndDigest) {
  const std::uint64_t id = empty_leaf(list())["id"];
  std::vector<unsigned char> bytes(3 * 1024 * 1024);
  // The bytes follow a fixed formula (7, 38, 69 and so on, modulo 256), so the digest expected
  // below can be written out as a constant.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 31 + 7) % 256);
  const std::string data = base64_encode(bytes);
  const auto stored_bytes = [&] {
    std::uintmax_t total = 0;
    // SQLite in WAL mode writes to the -wal file first and moves the pages to the database later,
    // so both sizes are added. Either file may be missing.
    for (const char* name : {"settings.db", "settings.db-wal"})
      if (std::filesystem::exists(data_dir / name)) total += std::filesystem::file_size(data_dir / name);
    return total;
  };
  const std::uintmax_t before = stored_bytes();
  const Json set = ok("category_image_preview", {{"id", id}, {"data", data}});
  const Json run = ok("bulk_apply", {{"planId", set["planId"]}});
  EXPECT_EQ(run["report"]["ok"], 1);
  EXPECT_EQ(ok("category_texts", {{"id", id}})["hasImage"], true);
  // The image is 3145728 bytes, or 4194304 characters in base64. A growth under 256 KiB therefore
  // rules out that the journal stored it in either form.
  EXPECT_LT(stored_bytes(), before + 256 * 1024);

  const std::string line =
      "image 3 145 728 octets, sha256 bfe74807c87a64433433238baa29cb800d0e4b5f3b8c96037ab15b620e9633c5";
  const Json detail = ok("journal_detail", {{"actionId", run["actionId"]}, {"kind", "category_image"}});
  ASSERT_EQ(detail.size(), 1u);
  EXPECT_EQ(detail[0]["new"], line);
  EXPECT_EQ(detail[0]["status"], "ok");
  const Json file = ok("journal_export", {{"actionId", run["actionId"]}, {"kind", "category_image"}});
  // In the exported row the two semicolons after categoryImage enclose the empty old value; the
  // size and digest follow as the new value, then the status.
  EXPECT_NE(testing::read_file(file.get<std::string>()).find(";categoryImage;;" + line + ";OK;"),
            std::string::npos);

  // A removal keeps its line; a text that is no base64 is described as it came.
  EXPECT_EQ(journaled_image_value(R"({"delete":true})"), R"({"delete":true})");
  // "QUJD" decodes to the three bytes "ABC". Size and digest are those of the decoded bytes, not
  // of the base64 text or of the JSON around it.
  EXPECT_EQ(journaled_image_value(R"({"data":"QUJD"})"),
            "image 3 octets, sha256 b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78");
  // The one letter "é" counts as 2 because the length is taken in UTF-8 bytes.
  EXPECT_TRUE(
      journaled_image_value(R"({"data":"é"})").starts_with("image illisible (2 caractères base64), sha256 "));

  // A failed image line cannot be sent again from the journal: its bytes are gone.
  const auto failed = journal_action(shop()->profile.id, "category_image", "Nouvelle image",
                                     {{id, "categoryImage", "", line}},
                                     {{"error", static_cast<std::int64_t>(id), "refusée"}});
  EXPECT_EQ(refusal("journal_retry_preview", {{"actionId", failed}, {"force", false}}),
            "une image de catégorie ne se relance pas : envoyez à nouveau l'image");
  // A removal's line is complete in itself, so the same failure can be sent again and gives a plan
  // of one line.
  const auto removal = journal_action(shop()->profile.id, "category_image", "Image retirée",
                                      {{id, "categoryImage", "", R"({"delete":true})"}},
                                      {{"error", static_cast<std::int64_t>(id), "refusée"}});
  EXPECT_EQ(ok("journal_retry_preview", {{"actionId", removal}, {"force", false}})["lines"], 1);
}

TEST_F(CategoryCommandsTest, TheModuleGateComesFirst) {
  const std::uint64_t id = empty_leaf(list())["id"];
  // Deleting an id the cache lacks asks the gate and the texts first.
  fake.clear_log();
  EXPECT_EQ(refusal("category_edit_preview", {{"edit", {{"kind", "delete"}, {"id", 42424242}}}}),
            "catégorie #42424242 absente du cache : synchronisez");
  const auto asked = fake.targets();
  // Exactly two requests, in this order: the module's capabilities, then the texts that a deletion
  // keeps for its undo. Only after them does the cache refuse the id.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0].find("vrk_meta"), std::string::npos);
  EXPECT_NE(asked[1].find("vrk_texts?category=42424242"), std::string::npos);

  // The shop now reports capabilities without the one these commands need.
  fake.config({{"capabilities", {"texts", "bulk.categories"}}});
  const std::string gate =
      "textes, image et suppression de catégorie : mettez à jour le module Kelvaro (0.20.0 ou plus)";
  fake.clear_log();
  // Three of these four calls carry another fault: a bad URL, an image one character too long, an
  // id the cache lacks. Each must still get the gate's message, which proves that the gate is
  // asked before the input is judged.
  EXPECT_EQ(refusal("category_texts", {{"id", id}}), gate);
  EXPECT_EQ(refusal("category_texts_preview", {{"id", id}, {"texts", {{"1", {{"linkRewrite", "é t é"}}}}}}),
            gate);
  EXPECT_EQ(refusal("category_image_preview", {{"id", id}, {"data", std::string(11200001, 'A')}}), gate);
  EXPECT_EQ(refusal("category_edit_preview", {{"edit", {{"kind", "delete"}, {"id", 42424242}}}}), gate);
  const auto targets = fake.targets();
  // Four commands, four requests, all for the capabilities: each command asks anew, and a refused
  // one reads nothing else from the shop.
  EXPECT_EQ(targets.size(), 4u);
  for (const auto& t : targets) EXPECT_NE(t.find("vrk_meta"), std::string::npos) << t;
  // The other edits need no gate.
  EXPECT_EQ(edit({{"kind", "rename"}, {"id", id}, {"name", "Sans module"}})["lines"], 1);
}

// Two languages changed at once: 10 before 2 in both objects (the fake shop has two
// languages only: an in-memory one).
TEST(CategoryTextsPlan, LanguagesInByteOrder) {
  // The temporary folder is declared first and so destroyed last, after the session that holds the
  // cache file inside it.
  testing::TempHome home;
  auto opened = vrk::store::open_catalog_cache(home.root() / "cache.db");
  ASSERT_TRUE(opened);
  auto connector = std::make_shared<vrk::shop::FakeConnector>();
  // This capability is the one that lets the preview past the module gate.
  connector->meta = [] {
    vrk::records::ShopMeta m;
    m.capabilities = {"categories.more"};
    return vrk::base::Result<vrk::records::ShopMeta>(m);
  };
  connector->category_texts = [] {
    return vrk::base::Result<Json>(
        Json::parse(R"({"texts":{"2":{"metaTitle":"Boots"},"10":{"metaTitle":"Stiefel"}}})"));
  };
  ShopSession shop;
  shop.connector = connector;
  shop.catalog_cache = std::make_shared<vrk::engine::SharedCatalog>(std::move(opened->cache));
  // The languages are written 2 before 10 on purpose: the order in the plan must not come from the
  // order of the input.
  const CategoryTexts texts = {{"2", {{"metaTitle", "Bottes"}}}, {"10", {{"metaTitle", "Stiefel!"}}}};
  auto p = category_texts_preview(shop, 42, texts);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->label, "Textes et SEO de « #42 »");
  auto plan = shop.plan_slot.take(p->plan_id);
  ASSERT_TRUE(plan);
  // Languages sort as text: "10" comes before "2" because "1" is less than "2". Old and new value
  // use the same order.
  EXPECT_EQ(plan->lines.at(0).old, R"({"10":{"metaTitle":"Stiefel"},"2":{"metaTitle":"Boots"}})");
  EXPECT_EQ(plan->lines.at(0).new_, R"({"10":{"metaTitle":"Stiefel!"},"2":{"metaTitle":"Bottes"}})");
  // The preview makes these two calls and no more: the gate, then the present texts.
  EXPECT_EQ(connector->calls(), (std::vector<std::string>{"get_meta()", "get_category_texts(42)"}));
}

}  // namespace
}  // namespace vrk::app
