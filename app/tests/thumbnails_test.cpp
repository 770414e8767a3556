// Product thumbnails: the request path, the disk cache of the open shop and the fetch
// from the shop's image storage, against the loopback fake shop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "catalog/thumbnails.hpp"
#include "catalog_fixture.hpp"
#include "current.hpp"

namespace vrk::app {
namespace {

namespace fs = std::filesystem;

TEST(ThumbPath, ProfileThenImageNumber) {
  const std::vector<std::pair<std::string, std::optional<ThumbTarget>>> cases = {
      {"/p1/12", ThumbTarget{"p1", 12}},
      {"//p1/12", ThumbTarget{"p1", 12}},
      {"/p1/12/small", ThumbTarget{"p1", 12}},
      {"/p1/0012", ThumbTarget{"p1", 12}},
      {"/p1/+12", ThumbTarget{"p1", 12}},
      {"/p1/0", ThumbTarget{"p1", 0}},
      {"/p1/18446744073709551615", ThumbTarget{"p1", 18446744073709551615u}},
      {"/%2e%2e/7", ThumbTarget{"%2e%2e", 7}},
      {"/p1/18446744073709551616", std::nullopt},
      {"/p1/-1", std::nullopt},
      {"/p1/++1", std::nullopt},
      {"/p1/+", std::nullopt},
      {"/p1/1a", std::nullopt},
      {"/p1/ 1", std::nullopt},
      {"/p1/", std::nullopt},
      {"/p1", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(parse_thumb_path(path), want) << path;
}

TEST(ThumbPath, ShopImageLayoutTypesAndAnswers) {
  EXPECT_EQ(shop_image_path(1234, "small_default"), "img/p/1/2/3/4/1234-small_default.jpg");
  EXPECT_EQ(shop_image_path(7, "small_default"), "img/p/7/7-small_default.jpg");
  for (const char* plain : {"small_default", "Home-2", "x"}) EXPECT_TRUE(plain_image_type(plain)) << plain;
  for (const char* other : {"", "../x", "a/b", "a b", "a?b", "petit\u00e9", "a%2f"})
    EXPECT_FALSE(plain_image_type(other)) << other;
  const std::vector<std::pair<std::optional<std::string_view>, bool>> types = {
      {"image/jpeg", true}, {"image/", true},       {"image/png;\tq=1", true}, {std::nullopt, false},
      {"image", false},     {"Image/jpeg", false}, {"text/html", false},      {"image/jp\x7f", false},
      {"image/\xc3\xa9", false}};
  for (const auto& [value, ok] : types) EXPECT_EQ(image_content_type(value), ok) << value.value_or("(none)");
}

class ThumbnailTest : public testing::ShopAppTest {
protected:
  void start(std::vector<std::string> args = {}) {
    shop = std::make_unique<vrk::testing::FakeShop>(std::move(args));
  }
  std::string open_profile(std::string http_user = "", Json http_password = nullptr) {
    const std::string id = save_profile_for(*shop, "", std::move(http_user), std::move(http_password));
    ok("catalog_open", {{"profileId", id}});
    return id;
  }
  // Image ids of the synchronised catalog.
  std::vector<std::uint64_t> images() {
    ok("catalog_sync", {{"full", false}});
    std::vector<std::uint64_t> out;
    const Json p = ok("catalog_query", {{"query", {{"offset", 0}, {"limit", 1000}}}});
    for (const auto& r : p["rows"])
      if (r["imageId"] != 0) out.push_back(r["imageId"].get<std::uint64_t>());
    return out;
  }
  ThumbResponse thumb(const std::string& path) {
    auto done = std::make_shared<std::promise<ThumbResponse>>();
    auto answer = done->get_future();
    thumb_protocol_handler(app, path, [done](ThumbResponse r) { done->set_value(std::move(r)); });
    return answer.get();
  }
  std::string path(const std::string& profile, std::uint64_t image) { return "/" + profile + "/" + std::to_string(image); }
  fs::path cached(std::uint64_t image) { return ShopTest::shop()->thumbs_dir / (std::to_string(image) + ".jpg"); }
  static std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> shop_requests() {
    std::vector<std::string> out;
    for (const auto& t : shop->targets())
      if (t.find("/img/p/") != std::string::npos || t.find("vrk_meta") != std::string::npos) out.push_back(t);
    return out;
  }
  static std::string image_get(std::uint64_t image, const std::string& type = "small_default") {
    return "GET /" + shop_image_path(image, type);
  }
  // Every file below the data folder, with its size.
  std::map<std::string, std::uintmax_t> files() {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(home.root()))
      if (e.is_regular_file() && e.path().extension() != ".db" && e.path().string().find(".db-") == std::string::npos)
        out[e.path().string()] = e.file_size();
    return out;
  }

  std::unique_ptr<vrk::testing::FakeShop> shop;
};

TEST_F(ThumbnailTest, MissFetchesOnceThenTheDiskAnswers) {
  start();
  const std::string profile = open_profile();
  const auto ids = images();
  ASSERT_GE(ids.size(), 2u);
  const std::uint64_t image = ids[0];
  shop->clear_log();

  const ThumbResponse first = thumb(path(profile, image));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "image/jpeg");
  EXPECT_EQ(first.cache_control, "max-age=86400");
  ASSERT_GE(first.body.size(), 3u);
  EXPECT_EQ(first.body.substr(0, 2), "\xff\xd8");
  EXPECT_EQ(contents(cached(image)), first.body);
  EXPECT_EQ(shop_requests(), (std::vector<std::string>{"GET /api/vrk_meta?output_format=JSON", image_get(image)}));

  // Served from the disk, whatever the file holds, under every spelling of the same path.
  shop->clear_log();
  for (const std::string& p : std::vector<std::string>{path(profile, image), "//" + profile + "/00" + std::to_string(image) + "/x",
                              "/" + profile + "/+" + std::to_string(image)}) {
    const ThumbResponse again = thumb(p);
    EXPECT_EQ(again.status, 200) << p;
    EXPECT_EQ(again.body, first.body) << p;
  }
  { std::ofstream(cached(image), std::ios::binary | std::ios::trunc); }
  const ThumbResponse empty = thumb(path(profile, image));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(shop_requests(), std::vector<std::string>{});

  // Deleted: fetched again, the type is not asked again.
  fs::remove(cached(image));
  EXPECT_EQ(thumb(path(profile, image)).body, first.body);
  EXPECT_EQ(contents(cached(image)), first.body);
  EXPECT_EQ(shop_requests(), std::vector<std::string>{image_get(image)});
}

// What the thumbnail handler opens (cache files, the shop's image connections) it closes
// again: the same as the window's scheme and the bridge's route use.
TEST_F(ThumbnailTest, MissesAndHitsLeaveNoDescriptorBehind) {
  start();
  const std::string profile = open_profile();
  const auto ids = images();
  ASSERT_GE(ids.size(), 20u);
  auto count = [] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      (void)e;
      ++n;
    }
    return n;
  };
  // The first fetch opens the image client's connection, which it keeps for the next ones.
  ASSERT_EQ(thumb(path(profile, ids[0])).status, 200);
  const std::size_t before = count();
  for (std::size_t i = 1; i < 20; ++i) ASSERT_EQ(thumb(path(profile, ids[i])).status, 200);
  for (int round = 0; round < 10; ++round)
    for (std::size_t i = 0; i < 20; ++i) ASSERT_EQ(thumb(path(profile, ids[i])).status, 200);
  EXPECT_EQ(thumb(path(profile, 999999)).status, 404);
  // Misses run on the fetchers' threads, one connection each at most.
  EXPECT_LE(count(), before + 4);
}

// Only a regular file of the folder itself is served: a link planted there (to a secret
// file, a folder or a pipe) is never followed; the picture comes from the shop again and
// a real file takes the link's place.
TEST_F(ThumbnailTest, LinksAndOtherNonFilesInTheFolderAreNeverServed) {
  start();
  const std::string profile = open_profile();
  const auto ids = images();
  ASSERT_GE(ids.size(), 3u);
  ASSERT_EQ(thumb(path(profile, ids[0])).status, 200);
  const std::string picture = contents(cached(ids[0]));
  { std::ofstream(home.root() / "secret.txt") << "mot de passe"; }
  ::mkfifo((home.root() / "pipe").c_str(), 0600);
  const struct Case {
    const char* what;
    fs::path target;
  } cases[] = {
      {"a link to a file", home.root() / "secret.txt"},
      {"a link to a folder", home.root()},
      {"a link to a pipe", home.root() / "pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(cached(ids[0]));
    fs::create_symlink(c.target, cached(ids[0]));
    const ThumbResponse r = thumb(path(profile, ids[0]));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, picture);
    EXPECT_FALSE(fs::is_symlink(cached(ids[0])));
    EXPECT_EQ(contents(cached(ids[0])), picture);
  }
  EXPECT_EQ(contents(home.root() / "secret.txt"), "mot de passe");
}

TEST_F(ThumbnailTest, OtherProfilesAndBadPathsAnswer404WithoutTouchingTheDisk) {
  start();
  const std::string profile = open_profile();
  const std::uint64_t image = images().at(0);
  ASSERT_EQ(thumb(path(profile, image)).status, 200);
  const fs::path other_dir = ShopTest::shop()->thumbs_dir.parent_path() / "p999";
  fs::create_directories(other_dir);
  fs::copy_file(cached(image), other_dir / (std::to_string(image) + ".jpg"));
  std::string upper = profile;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  shop->clear_log();
  const auto before = files();
  for (const std::string& p : std::vector<std::string>{
           path("p999", image), path(upper, image), "/" + profile + "/0", "/" + profile + "/-" + std::to_string(image),
        "/" + profile + "/" + std::to_string(image) + "a", "/" + profile + "/18446744073709551616", "/" + profile,
        "/", "/../" + std::to_string(image), "/..%2f" + profile + "/" + std::to_string(image),
        "/" + profile + "%00/" + std::to_string(image), "/" + profile + "/%31"}) {
    const ThumbResponse r = thumb(p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body, "") << p;
    EXPECT_EQ(r.content_type, "") << p;
    EXPECT_EQ(r.cache_control, "") << p;
  }
  EXPECT_EQ(files(), before);
  EXPECT_EQ(shop_requests(), std::vector<std::string>{});

  // Another open shop: the previous addresses are gone.
  const std::string second = open_profile();
  EXPECT_EQ(thumb(path(profile, image)).status, 404);
  EXPECT_EQ(thumb(path(second, image)).status, 200);
}

TEST_F(ThumbnailTest, ImageTypeComesFromTheMetaOncePerOpenShop) {
  start();
  open_profile();
  const auto ids = images();
  struct Case {
    std::string reported;
    std::string used;
  };
  std::size_t next = 0;
  for (const Case& c : std::vector<Case>{{"", "small_default"}, {"home_default", "home_default"},
                                         {"../../admin", "small_default"}, {"cart default", "small_default"}}) {
    shop->config({{"thumbnailType", c.reported}});
    const std::string profile = open_profile();  // a fresh open shop asks again
    shop->clear_log();
    const std::uint64_t image = ids.at(next++);
    EXPECT_EQ(thumb(path(profile, image)).status, 200) << c.reported;
    EXPECT_EQ(shop_requests(), (std::vector<std::string>{"GET /api/vrk_meta?output_format=JSON", image_get(image, c.used)}))
        << c.reported;
  }

  // A failed meta request: 404, and the next miss asks again.
  const std::string profile = open_profile();
  shop->fault({{"route", "vrk_meta"}, {"status", 500}, {"times", 1}});
  shop->clear_log();
  EXPECT_EQ(thumb(path(profile, ids.at(next))).status, 404);
  EXPECT_FALSE(fs::exists(cached(ids.at(next))));
  EXPECT_EQ(thumb(path(profile, ids.at(next))).status, 200);
  EXPECT_EQ(thumb(path(profile, ids.at(next + 1))).status, 200);
  const auto asked = shop_requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /api/vrk_meta?output_format=JSON"), 2);
}

TEST_F(ThumbnailTest, OnlyImageAnswersAreKept) {
  start();
  const std::string profile = open_profile();
  const auto ids = images();
  struct Case {
    Json fault;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{{"status", 200}, {"contentType", "text/html"}, {"body", "<html>connexion</html>"}}, 404, ""},
      {{{"status", 304}, {"contentType", "image/jpeg"}, {"body", ""}}, 404, ""},
      {{{"status", 404}, {"contentType", "image/jpeg"}, {"body", "x"}}, 404, ""},
      {{{"status", 200}, {"contentType", "image/png"}, {"body", "PNG bytes"}}, 200, "PNG bytes"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json rule = cases[i].fault;
    rule["route"] = "image";
    rule["times"] = 1;
    shop->fault(rule);
    const ThumbResponse r = thumb(path(profile, ids.at(i)));
    EXPECT_EQ(r.status, cases[i].status) << rule.dump();
    EXPECT_EQ(r.body, cases[i].body) << rule.dump();
    EXPECT_EQ(r.content_type, r.status == 200 ? "image/jpeg" : "") << rule.dump();
    EXPECT_EQ(fs::exists(cached(ids.at(i))), r.status == 200) << rule.dump();
    if (r.status == 200) {
      EXPECT_EQ(contents(cached(ids.at(i))), cases[i].body);
    }
  }
}

TEST_F(ThumbnailTest, SiteLoginGoesWithTheImageRequestOnly) {
  start({"--site-auth", "gardien:s3cret"});
  const auto image_requests = [&] {
    std::vector<std::string> auth;
    for (const auto& e : shop->log())
      if (e["target"].get<std::string>().starts_with("/img/p/"))
        auth.push_back(vrk::testing::FakeShop::header(e, "Authorization"));
    return auth;
  };
  const std::string with_login = open_profile("gardien", "s3cret");
  const auto ids = images();
  shop->clear_log();
  EXPECT_EQ(thumb(path(with_login, ids.at(0))).status, 200);
  EXPECT_EQ(image_requests(), std::vector<std::string>{"Basic Z2FyZGllbjpzM2NyZXQ="});
  for (const auto& e : shop->log())
    if (!e["target"].get<std::string>().starts_with("/img/p/")) {
      EXPECT_NE(vrk::testing::FakeShop::header(e, "Authorization"), "Basic Z2FyZGllbjpzM2NyZXQ=");
    }

  const std::string without = open_profile();
  shop->clear_log();
  EXPECT_EQ(thumb(path(without, ids.at(1))).status, 404);
  EXPECT_EQ(image_requests(), std::vector<std::string>{""});
}

TEST_F(ThumbnailTest, FiftyConcurrentRequestsShareOneFetchPerImage) {
  start();
  const std::string profile = open_profile();
  const auto ids = images();
  ASSERT_GE(ids.size(), 10u);
  ASSERT_EQ(thumb(path(profile, ids[0])).status, 200);  // the type is known from here on
  fs::remove(cached(ids[0]));
  // Slow answers, so that the requests for one image arrive while its fetch runs.
  shop->fault({{"route", "image"}, {"delay", 0.3}, {"status", 200}, {"contentType", "image/jpeg"},
               {"body", "slow picture"}, {"times", 10}});
  shop->clear_log();
  std::vector<std::future<ThumbResponse>> answers;
  std::vector<std::shared_ptr<std::promise<ThumbResponse>>> promises;
  for (int i = 0; i < 50; ++i) {
    auto done = std::make_shared<std::promise<ThumbResponse>>();
    answers.push_back(done->get_future());
    thumb_protocol_handler(app, path(profile, ids[i % 10]),
                           [done](ThumbResponse r) { done->set_value(std::move(r)); });
  }
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(20)), std::future_status::ready) << i;
    const ThumbResponse r = answers[i].get();
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, "slow picture") << i;
    EXPECT_EQ(contents(cached(ids[i % 10])), "slow picture") << i;
  }
  auto requests = shop_requests();
  std::sort(requests.begin(), requests.end());
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back(image_get(ids[i]));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(requests, want);
  // No temporary file is left beside the pictures.
  for (const auto& e : fs::directory_iterator(ShopTest::shop()->thumbs_dir))
    EXPECT_EQ(e.path().extension(), ".jpg") << e.path();
}

// A shop site whose image storage redirects and sends an oversized picture.
class RedirectingSite {
public:
  RedirectingSite() {
    server.Get("/img/p/1/2/12-small_default.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/elsewhere.jpg");
    });
    server.Get("/elsewhere.jpg", [this](const httplib::Request& req, httplib::Response& res) {
      ++elsewhere;
      if (req.has_header("Authorization")) ++with_credentials;
      res.set_content("REDIRECTED", "image/jpeg");
    });
    server.Get("/img/p/1/3/13-small_default.jpg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string((std::size_t{8} << 20) + 1, 'x'), "image/jpeg");
    });
    server.set_keep_alive_max_count(1);  // no idle connection keeps the stop waiting
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~RedirectingSite() {
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::atomic<int> elsewhere{0}, with_credentials{0};
};

TEST_F(ThumbnailTest, RedirectsOnlyWithoutCredentialsAndBoundedBodies) {
  RedirectingSite site;
  auto open_on_site = [&](std::string user, Json password) {
    Json input = {{"id", nullptr},         {"kind", "webservice"}, {"name", "Site"},      {"url", site.url()},
                  {"clientId", ""},        {"secret", "KEY"},      {"station", ""},       {"devInsecureTls", true},
                  {"httpUser", user},      {"httpPassword", password}};
    const std::string id = ok("save_profile", {{"input", input}}).value("id", "");
    ok("catalog_open", {{"profileId", id}});
    // The site has no module: the type is set as its meta would have given it.
    (void)ShopTest::shop()->thumbnail_type.get_or_try_fill(
        []() -> vrk::base::Result<std::string> { return std::string("small_default"); });
    return id;
  };
  const std::string plain = open_on_site("", nullptr);
  const ThumbResponse followed = thumb(path(plain, 12));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "REDIRECTED");
  EXPECT_EQ(site.elsewhere.load(), 1);
  EXPECT_EQ(thumb(path(plain, 13)).status, 404);
  EXPECT_FALSE(fs::exists(cached(13)));

  const std::string guarded = open_on_site("gardien", "s3cret");
  EXPECT_EQ(thumb(path(guarded, 12)).status, 404);
  EXPECT_EQ(site.elsewhere.load(), 1);
  EXPECT_EQ(site.with_credentials.load(), 0);
}

}  // namespace
}  // namespace vrk::app
