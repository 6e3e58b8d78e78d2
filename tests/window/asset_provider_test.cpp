// The embedded asset table as the build packs it, and AssetProvider's answers:
// exact-key lookup, per-request decompression, refusal of stored values that
// are not a whole Brotli stream, and the hash sources served with each page.
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/window/assets.hpp"
#include "test_assets.hpp"

namespace orvane::app::window {
namespace {

std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

TEST(EmbeddedAssets, EntryPageRefersToHashedEntryChunkAndBootScript) {
  AssetProvider provider;
  std::string page = text_of(provider.get("/index.html"));
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Orvane</title>"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"/boot-theme.js\"></script>"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"theme-color\" content=\"#f5f5f3\" />"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/favicon.svg\" />"), std::string::npos);

  std::smatch chunk;
  ASSERT_TRUE(std::regex_search(page, chunk,
                                std::regex(R"(<script type="module" crossorigin src="(/assets/index-[A-Za-z0-9_-]{8}\.js)\">)")));
  EXPECT_TRUE(provider.get(chunk[1].str()).has_value()) << chunk[1];
  std::smatch sheet;
  ASSERT_TRUE(std::regex_search(
      page, sheet, std::regex(R"(<link rel="stylesheet" crossorigin href="(/assets/index-[A-Za-z0-9_-]{8}\.css)\")")));
  EXPECT_TRUE(provider.get(sheet[1].str()).has_value()) << sheet[1];
  // Splash before the mount point, with the drag-region marker.
  auto splash = page.find("id=\"orvane-boot-splash\" aria-hidden=\"true\" data-orvane-drag-region");
  auto mount = page.find("<div id=\"app\"></div>");
  ASSERT_NE(splash, std::string::npos);
  ASSERT_NE(mount, std::string::npos);
  EXPECT_LT(splash, mount);
}

TEST(EmbeddedAssets, KeysAreFixedRootFilesOrHashedAssetNames) {
  AssetProvider provider;
  std::set<std::string> root_files;
  const std::regex hashed(R"(/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+)");
  std::string previous;
  for (const auto& [key, compressed] : provider.list()) {
    std::string name(key);
    EXPECT_LT(previous, name) << "table not sorted";
    previous = name;
    EXPECT_FALSE(compressed.empty()) << name;
    if (name.starts_with("/assets/")) {
      EXPECT_TRUE(std::regex_match(name, hashed)) << name;
    } else {
      root_files.insert(name);
    }
  }
  EXPECT_EQ(root_files, (std::set<std::string>{"/boot-theme.js", "/favicon.svg", "/index.html"}));
}

TEST(EmbeddedAssets, ScriptHashListCoversExactlyTheScripts) {
  AssetProvider provider;
  std::multiset<std::string> expected;
  for (const auto& [key, compressed] : provider.list()) {
    if (!ends_with(key, ".js")) continue;
    auto bytes = provider.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    expected.insert(test_support::hash_source(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  }
  ASSERT_FALSE(expected.empty());
  // The entry page has no inline script: its sources are the script list alone.
  auto sources = provider.page_hash_sources("/index.html");
  EXPECT_EQ(std::multiset<std::string>(sources.begin(), sources.end()), expected);
  for (const auto& source : sources) EXPECT_EQ(source.size(), 53u) << source;
  EXPECT_EQ(provider.page_hash_sources("/not-a-page.html"), sources);
}

TEST(EmbeddedAssets, FaviconIsTheRoundedSquareMark) {
  std::string svg = text_of(AssetProvider().get("/favicon.svg"));
  EXPECT_NE(svg.find("width=\"512\" height=\"512\""), std::string::npos);
  EXPECT_NE(svg.find("rx=\"112\" fill=\"#111113\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#F4F4F1\""), std::string::npos);
}

TEST(AssetProvider, LooksUpExactKeysOnly) {
  AssetProvider provider;
  struct Case {
    const char* key;
    bool found;
  } cases[] = {
      {"/index.html", true},
      {"index.html", false},  // no leading "/"
      {"/index.html/", false},
      {"/INDEX.HTML", false},
      {"/assets/index-AAAAAAAA.js", false},
      {"/assets/", false},
      {"/", false},
      {"", false},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(provider.get(test_case.key).has_value(), test_case.found) << test_case.key;
  }
}

TEST(AssetProvider, StoredValuesThatAreNotOneWholeStreamGiveNothing) {
  const std::string page = "<!doctype html><title>t</title>";
  test_support::TestAssets good;
  good.file("/page.html", page);
  std::string stream(good.table().assets[0].compressed.begin(), good.table().assets[0].compressed.end());

  test_support::TestAssets assets;
  assets.file("/ok.html", page)
      .stored("/garbage.bin", "this is not brotli at all")
      .stored("/truncated.html", stream.substr(0, stream.size() - 2))
      .stored("/trailing.html", stream + "extra")
      .stored("/empty.bin", "");
  AssetProvider provider(assets.table());
  EXPECT_EQ(text_of(provider.get("/ok.html")), page);
  EXPECT_FALSE(provider.get("/garbage.bin").has_value());
  EXPECT_FALSE(provider.get("/truncated.html").has_value());
  EXPECT_FALSE(provider.get("/trailing.html").has_value());
  EXPECT_FALSE(provider.get("/empty.bin").has_value());
}

TEST(AssetProvider, DecompressesEveryRequestIntoItsOwnBuffer) {
  // Larger than the first guess of the output buffer, so it must grow.
  std::string big;
  for (int line = 0; line < 20000; ++line) big += "line " + std::to_string(line) + "\n";
  test_support::TestAssets assets;
  assets.file("/big.txt", big);
  AssetProvider provider(assets.table());
  auto first = provider.get("/big.txt");
  auto second = provider.get("/big.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(text_of(first), big);
  EXPECT_NE(first->data(), second->data());
}

TEST(AssetProvider, PageHashSourcesPutThePagesOwnFirst) {
  test_support::TestAssets assets;
  assets.file("/a.html", "a")
      .file("/b.html", "b")
      .script_hash("'sha256-script1'")
      .script_hash("'sha256-script2'")
      .page_hashes("/b.html", {"'sha256-inline-b'"})
      .page_hashes("/a.html", {"'sha256-inline-a1'", "'sha256-inline-a2'"});
  AssetProvider provider(assets.table());
  EXPECT_EQ(provider.page_hash_sources("/a.html"),
            (std::vector<std::string>{"'sha256-inline-a1'", "'sha256-inline-a2'", "'sha256-script1'",
                                      "'sha256-script2'"}));
  EXPECT_EQ(provider.page_hash_sources("/b.html"),
            (std::vector<std::string>{"'sha256-inline-b'", "'sha256-script1'", "'sha256-script2'"}));
  EXPECT_EQ(provider.page_hash_sources("/c.html"), (std::vector<std::string>{"'sha256-script1'", "'sha256-script2'"}));
  EXPECT_EQ(provider.page_hash_sources("a.html"), (std::vector<std::string>{"'sha256-script1'", "'sha256-script2'"}));
}

}  // namespace
}  // namespace orvane::app::window
