/*
 * Checks the content types, the built-in file tables, the serving of front-end files and the
 * search for their folder. Two tables are used: a small one with known bytes for exact
 * comparisons, and the real front-end, whose page and scripts are searched for the names they
 * load. The serving and search tests build their own temporary folders, so they depend on no
 * installed files.
 */
#include "http/ui_assets.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::http {
namespace testing {
// Three small files with fixed content, so the tests that use them stay valid when the real
// front-end changes.
std::span<const EmbeddedFile> embedded_test_files();
}
namespace {

TEST(ContentTypeFor, ByTheLowerCaseExtensionOfTheLastComponent) {
  // The odd rows fix the edges: "x.js.map" goes by its last extension, ".js" is a name with only a
  // leading dot, "dir.js/file" has its dot in a folder, and the last row's extension is not valid
  // UTF-8.
  const struct {
    std::string_view name, type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-CmhCJpZb.js", "text/javascript; charset=utf-8"},
      {"a/b.css", "text/css; charset=utf-8"},
      {"x.json", "application/json; charset=utf-8"},
      {"x.js.map", "application/json"},
      {"i.svg", "image/svg+xml"}, {"i.ico", "image/x-icon"}, {"i.jpeg", "image/jpeg"},
      {"v.m4v", "video/mp4"}, {"f.woff2", "font/woff2"},
      {"APP.JS", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"x.\xFF", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(content_type_for(c.name), c.type);
  }
}

TEST(EmbeddedFiles, TheBuildStepKeepsEveryByte) {
  const auto files = testing::embedded_test_files();
  // Stops the test here if the count is off, since the lines below index the table.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "assets/app.css");
  EXPECT_EQ(files[1].name, "assets/bytes.bin");
  std::string expected;
  // Every byte value from 0 to 255, then a quote, a backslash and the digit 0, 259 bytes in all.
  // Zero bytes, line ends and text that looks like an escape are what a table written as source
  // text could easily spoil.
  for (int i = 0; i < 256; ++i) expected.push_back(static_cast<char>(i));
  expected += "\"\\0";
  EXPECT_EQ(files[1].bytes, expected);
  EXPECT_EQ(files[2].name, "index.html");
}

// The front-end built into the program: its entry page as the operators' browsers expect it,
// the seven names that the page and scripts load one another by, and every module that a script
// imports present in the bundle, so loading "/" never meets a 404.
TEST(BuiltInFrontEnd, TheEntryPageAndEveryImportAreInTheBundle) {
  const auto bundle = embedded_ui_files();
  // Returns a pointer into the table, or null; the return type is spelled out because the two
  // returns would otherwise deduce different types.
  const auto find = [&](std::string_view name) -> const EmbeddedFile* {
    for (const auto& file : bundle) {
      if (file.name == name) return &file;
    }
    return nullptr;
  };
  for (const auto name : {"index.html", "assets/index-CmhCJpZb.js", "assets/index-C24QHqoi.js", "assets/tools-CcrUkyL2.js",
                          "assets/EditorView-D4OKonPn.js", "assets/imageLoader-BU-Yb1KA.js", "assets/index-Bcp1FVe3.css"}) {
    SCOPED_TRACE(name);
    // Fatal on purpose: the page is read through find("index.html") below, which must not be null.
    ASSERT_TRUE(find(name));
    EXPECT_TRUE(serve_ui_asset(std::nullopt, name));
  }
  const std::string page(find("index.html")->bytes);
  for (const auto part : {"<html lang=\"sv\">", "<meta charset=\"utf-8\">",
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
                          "<title>zintrax \u00B7 Operat\u00F6r</title>", "<div id=\"root\"></div>",
                          "<script type=\"module\" crossorigin src=\"/assets/index-CmhCJpZb.js\"></script>",
                          "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-Bcp1FVe3.css\">"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  // The inner search finds the first script tag and the outer one starts a character after it, so
  // npos means there is no second.
  EXPECT_EQ(page.find("<script", page.find("<script") + 1), std::string::npos) << "one script only";
  // The files the page names (its script, style sheet and the modules it fetches ahead) are there.
  for (const std::string attribute : {"src=\"/", "href=\"/"}) {
    for (auto at = page.find(attribute); at != std::string::npos; at = page.find(attribute, at + 1)) {
      // The attribute text ends with the slash, so src="/assets/x.js" yields "assets/x.js", the
      // form the bundle's names have.
      const auto start = at + attribute.size();
      const std::string name = page.substr(start, page.find('"', start) - start);
      EXPECT_TRUE(find(name)) << name;
    }
  }

  // Every `from "./x.js"` of every script names a file of the bundle.
  std::size_t imports = 0;
  for (const auto& file : bundle) {
    if (!file.name.ends_with(".js")) continue;
    const std::string_view text = file.bytes;
    // For "assets/a.js" this is "assets/". A name without a slash gives npos, and npos + 1 wraps
    // to 0, so the folder is empty.
    const std::string folder(file.name.substr(0, file.name.rfind('/') + 1));
    for (auto at = text.find("from \""); at != std::string_view::npos; at = text.find("from \"", at + 1)) {
      const auto start = at + 6;
      const std::string target(text.substr(start, text.find('"', start) - start));
      std::filesystem::path resolved = std::filesystem::path(folder) / target;
      // The bundle is searched by exact text, so "assets/./x.js" must first become "assets/x.js".
      resolved = resolved.lexically_normal();
      SCOPED_TRACE(std::string(file.name) + " imports " + target);
      // A browser resolves a bare name such as "x.js" only through an import map, so each import
      // must be relative.
      EXPECT_TRUE(target.starts_with("./") || target.starts_with("../"));
      EXPECT_TRUE(find(resolved.generic_string()));
      ++imports;
    }
  }
  // Keeps the loop from passing without checking anything, as it would if the scripts came to
  // write their imports in another form.
  EXPECT_GT(imports, 12u);
}

TEST(ServeUiAsset, TheFolderFirstThenTheBundle) {
  zx::testing::TempDataDir dir;
  dir.write("index.html", "<p>från mappen</p>");
  dir.write("APP.JS", "x");
  const auto bundle = testing::embedded_test_files();

  auto page = serve_ui_asset(dir.path(), "index.html", bundle);
  ASSERT_TRUE(page);
  // A file from the folder arrives in body itself; the built-in ones below are read with
  // body_bytes() because theirs is in shared_body.
  EXPECT_EQ(page->body, "<p>från mappen</p>");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  // Missing from the folder: the built-in copy.
  auto css = serve_ui_asset(dir.path(), "assets/app.css", bundle);
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body_bytes(), "body{color:red}\n");
  // The built-in bytes are shared by every reply, not copied for each.
  auto again = serve_ui_asset(dir.path(), "assets/app.css", bundle);
  ASSERT_TRUE(again && css->shared_body);
  // Compares the pointers, not the text: equal text in two copies would not prove sharing.
  EXPECT_EQ(again->shared_body.get(), css->shared_body.get());
  EXPECT_EQ(css->content_type, "text/css; charset=utf-8");
  // The file is served, but its upper-case extension gives it no script type.
  EXPECT_EQ(serve_ui_asset(dir.path(), "APP.JS", bundle)->content_type, "application/octet-stream");
  // Without a folder only the bundle serves.
  EXPECT_EQ(serve_ui_asset(std::nullopt, "index.html", bundle)->body_bytes(), "<!doctype html><title>prov</title>\n");
  EXPECT_FALSE(serve_ui_asset(std::nullopt, "assets/none.js", bundle));
}

TEST(ServeUiAsset, RefusedNamesGiveNothingEvenWhenTheFileExists) {
  zx::testing::TempDataDir dir;
  dir.write("ui/index.html", "ui");
  dir.write("secret.txt", "hemligt");
  dir.write("ui/a:b", "x");
  // By its name the link lies in the UI folder, but it resolves to a file beside that folder, so
  // only the check on resolved paths refuses it.
  std::filesystem::create_symlink(dir / "secret.txt", dir / "ui" / "link.txt");
  const auto ui = dir / "ui";
  // "a:b" and "link.txt" do exist, so they show that the checks refuse them and not a failed
  // lookup. The percent-encoded name is taken literally, since nothing here decodes it, and no
  // such file exists. The empty bundle leaves the folder as the only possible source.
  for (auto name : {"", "../secret.txt", "a/../index.html", "\\index.html", "a:b", "/index.html", "link.txt",
                    "api/state/", "%2e%2e%2fsecret.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(serve_ui_asset(ui, name, {}));
  }
}

TEST(FindUiDir, TheVariableThenItsDistThenTheCandidates) {
  zx::testing::TempDataDir dir;
  dir.write("plain/index.html", "x");
  dir.write("built/dist/index.html", "x");
  dir.write("empty/readme", "x");
  EXPECT_EQ(find_ui_dir(Environment{{"ZINTRA_UI_DIR", (dir / "plain").string()}}), dir / "plain");
  // "built" has no "index.html" of its own, so its "dist" is taken.
  EXPECT_EQ(find_ui_dir(Environment{{"ZINTRA_UI_DIR", (dir / "built").string()}}), dir / "built" / "dist");
  // The first match in list order wins; "built" would not match at all here, because this function
  // does not look into "dist".
  EXPECT_EQ(find_dir_with_index({dir / "empty", dir / "plain", dir / "built"}), dir / "plain");
  EXPECT_FALSE(find_dir_with_index({dir / "empty", dir / "missing"}));
}

}  // namespace
}  // namespace zx::http
