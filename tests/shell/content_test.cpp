// The compiled-in page as the web view sees it: which table entry answers each request, with
// which content type and bytes, and what a damaged entry does.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/content.hpp"

namespace tavrin::content {
namespace {

// Allocates Brotli's worst-case bound plus slack, compresses at default settings and shrinks the
// string to the bytes actually written. On failure the test is marked failed but the function
// still returns.
std::string brotli(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // Passed in as the buffer's capacity; the encoder overwrites it with the compressed length.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Owns the compressed bytes the entries point into, as the generated source does statically.
class FakeTable {
 public:
  // A well-formed entry: the packed bytes are the compressed text and the declared size is the
  // text's true length.
  void add(std::string path, const std::string& text) {
    add_raw(std::move(path), brotli(text), text.size());
  }
  // Lets a test pair any packed bytes with any declared size, which is how the damaged entries are
  // built.
  void add_raw(std::string path, std::string packed, std::size_t size) {
    paths_.push_back(std::move(path));
    packed_.push_back(std::move(packed));
    // The entry refers to the stored path and bytes. A deque's push_back keeps references to
    // existing elements valid, so earlier entries stay valid as more are added.
    entries_.push_back(Entry{paths_.back(), content_type_for(paths_.back()), packed_.back(), size});
  }
  // The returned table still points into this object's storage, so the FakeTable must outlive
  // every use of it.
  Table table() const { return entries_; }

 private:
  std::deque<std::string> paths_, packed_;  // stable addresses
  std::vector<Entry> entries_;
};

// Holds "/guide" as both a file and a folder, and "/notes" with and without ".html", so the tests
// can check which fallback wins.
FakeTable site() {
  FakeTable t;
  t.add("/index.html", "<!doctype html><title>launcher</title>");
  t.add("/assets/app.js", "export const x = 1;");
  t.add("/assets/style.css", "body { margin: 0 }");
  // The explicit length of 16 keeps the embedded NUL bytes; without it the string would end at the
  // first "\0".
  t.add("/bg_wallpaper.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  t.add("/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  t.add("/about.html", "about");
  t.add("/guide.html", "guide as a file");
  t.add("/guide/index.html", "guide as a folder");
  t.add("/docs/index.html", "docs");
  t.add("/notes", "notes without extension");
  t.add("/notes.html", "notes as html");
  return t;
}

// Resolution tries the exact path, then path plus ".html", then path plus "/index.html", and
// otherwise falls back to "/index.html". "" and "/" both mean the index. A query and fragment are
// cut off, and a valid percent escape is decoded before lookup.
TEST(Content, RequestsResolveInFallbackOrder) {
  const FakeTable t = site();
  struct Case {
    std::string request, served, type;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/bg_wallpaper.png", "/bg_wallpaper.png", "image/png"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/about", "/about.html", "text/html"},               // path + ".html"
      {"/docs", "/docs/index.html", "text/html"},           // path + "/index.html"
      {"/docs/", "/docs/index.html", "text/html"},          // a trailing "/" changes nothing
      {"/guide", "/guide.html", "text/html"},               // ".html" comes before "/index.html"
      {"/notes", "/notes", "application/octet-stream"},    // the exact path comes first
      {"/assets/missing.js", "/index.html", "text/html"},   // a missing script gets the page
      {"/no/such/page", "/index.html", "text/html"},
      {"/assets/app.js?v=2#top", "/assets/app.js", "text/javascript"},
      {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
      {"/assets/%zzpp.js", "/index.html", "text/html"},     // a malformed escape stays literal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request " + c.request);
    auto asset = serve(t.table(), c.request);
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_EQ(asset->path, c.served);
    EXPECT_EQ(asset->content_type, c.type);
  }
}

TEST(Content, ServesTheOriginalBytes) {
  const FakeTable t = site();
  auto css = serve(t.table(), "/assets/style.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->bytes, "body { margin: 0 }");
  auto png = serve(t.table(), "/bg_wallpaper.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->bytes, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));  // binary, NULs kept

  FakeTable big;
  std::string text;
  for (int i = 0; i < 200000; ++i) text += static_cast<char>('a' + (i * 7919) % 26);
  big.add("/index.html", text);  // more than one output buffer of the decoder
  auto page = serve(big.table(), "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, text);
}

// Without an index page there is nothing to fall back to, and the error quotes the request as it
// was given.
TEST(Content, WithoutAnIndexPageMissingPathsFail) {
  FakeTable t;
  t.add("/assets/app.js", "x");
  EXPECT_EQ(serve(t.table(), "/missing").error(), "asset not found: /missing");
  EXPECT_EQ(serve(t.table(), "/").error(), "asset not found: /");
  EXPECT_EQ(serve(Table{}, "/index.html").error(), "asset not found: /index.html");
  EXPECT_TRUE(serve(t.table(), "/assets/app.js"));
}

// Five kinds of damage: bytes that are not Brotli, half a stream, a valid stream followed by extra
// bytes, a stream of 21 bytes declared as 99, and an empty stream. Each must fail with the path in
// the message rather than serve partial content.
TEST(Content, DamagedEntriesGiveErrorsNotCrashes) {
  const std::string good = brotli("console.log('hello');");
  FakeTable t;
  t.add_raw("/garbage.js", "\xff\xfe\xfd not brotli at all", 10);
  t.add_raw("/truncated.js", good.substr(0, good.size() / 2), 21);
  t.add_raw("/trailing.js", good + "extra", 21);
  t.add_raw("/wrong-size.js", good, 99);
  t.add_raw("/empty.js", "", 0);
  for (std::string path : {"/garbage.js", "/truncated.js", "/trailing.js", "/wrong-size.js", "/empty.js"}) {
    SCOPED_TRACE(path);
    auto asset = serve(t.table(), path);
    ASSERT_FALSE(asset);
    EXPECT_TRUE(asset.error().starts_with("asset could not be decoded: " + path + ": ")) << asset.error();
  }
}

// Only the last path segment's extension is used, matched without regard to case. So "/dir.d/file"
// has none, and a trailing dot or an unknown extension falls back to application/octet-stream.
TEST(Content, ContentTypesFollowTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.html", "text/html"},       {"/a.htm", "text/html"},
      {"/a.js", "text/javascript"},   {"/a.mjs", "text/javascript"},
      {"/a.css", "text/css"},         {"/a.png", "image/png"},
      {"/A.PNG", "image/png"},        {"/a.svg", "image/svg+xml"},
      {"/a.json", "application/json"}, {"/a.woff2", "font/woff2"},
      {"/README", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/a.exe", "application/octet-stream"},  {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// build_app_context takes the page table first and the icon table second. It keeps every
// well-formed entry, and it rejects a path listed twice or a path without a leading "/", naming
// which table was at fault.
TEST(AppContext, RejectsMalformedTables) {
  FakeTable ok = site();
  auto context = build_app_context(ok.table(), {});
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->page.size(), ok.table().size());

  FakeTable twice;
  twice.add("/index.html", "a");
  twice.add("/index.html", "b");
  EXPECT_EQ(build_app_context(twice.table(), {}).error(), "page entry listed twice: /index.html");

  FakeTable relative;
  relative.add("16.png", "x");
  EXPECT_EQ(build_app_context({}, relative.table()).error(),
            "icon entry without a leading \"/\": 16.png");
}

}  // namespace
}  // namespace tavrin::content
