// The script bridge in real web views: needs an X display (the test script runs
// the unit tests under Xvfb).
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/application.h"

namespace {

// Keeps the packed pages alive together with the table that points at them. The table holds raw
// pointers into the vectors, so a move keeps them valid, while a copy would still point into the
// source object.
struct OwnedTable {
  std::vector<std::vector<unsigned char>> streams;
  std::vector<std::string> keys;
  std::vector<base::PackedFile> files;
  base::PackedTable table{};
};

// Compresses each page with Brotli and builds a file table over the results. The first loop fills
// the owning vectors, the second takes pointers into them.
OwnedTable make_table(const std::vector<std::pair<std::string, std::string>>& pages) {
  OwnedTable owned;
  owned.streams.reserve(pages.size());
  owned.keys.reserve(pages.size());
  for (const auto& [key, text] : pages) {
    std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, to which the
    // buffer is then cut.
    size_t size = packed.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, packed.data());
    packed.resize(size);
    owned.streams.push_back(std::move(packed));
    owned.keys.push_back(key);
  }
  // Runs only once streams and keys are complete: growth of the keys vector could move short
  // strings and leave their c_str pointers dangling.
  for (size_t i = 0; i < pages.size(); ++i) {
    owned.files.push_back({owned.keys[i].c_str(), "text/html", owned.streams[i].data(),
                           owned.streams[i].size(), pages[i].second.size()});
  }
  owned.table = {owned.files.data(), owned.files.size(), nullptr, 0};
  return owned;
}

// Each page reports what its calls gave, then listens for "ping" and reports each delivery.
const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const label = location.pathname.slice(1, 2);
  const seen = [];
  try { seen.push(await __SHELL__.invoke('echo', { n: 7, s: 'ş' })); } catch (e) { seen.push('error ' + e); }
  try { await __SHELL__.invoke('missing', {}); seen.push('resolved'); } catch (e) { seen.push('rejected ' + e); }
  try { await __SHELL__.invoke('refuse', {}); seen.push('resolved'); } catch (e) { seen.push('rejected ' + e); }
  seen.push(typeof window.TEST_PRELUDE);
  const nest = (n) => JSON.parse('['.repeat(n) + ']'.repeat(n));
  for (const n of [511, 5000]) {
    try { await __SHELL__.invoke('echo', { d: nest(n) }); seen.push('resolved ' + n); } catch (e) { seen.push('rejected ' + e); }
  }
  await __SHELL__.event.listen('ping', (e) => __SHELL__.invoke('delivered', { label, payload: e.payload }));
  await __SHELL__.invoke('ready', { label, seen });
})();
</script>)";

// Gives the test a throw-away home with the XDG data and cache directories inside it, and skips
// where there is no display.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    // The process id keeps test processes that run at the same time out of each other's directory.
    home_ = std::filesystem::temp_directory_path() / ("bridge-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  }
  // Runs after a skip as well; home_ is then still empty and there is nothing to remove.
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(BridgeTest, InvokesAnswerOrRejectAndEventsReachAllOrOneLabel) {
  // The config keeps only a pointer to the inner table, so this object has to outlive the
  // application. Both windows load the same script, which takes its label from the first letter of
  // the path.
  OwnedTable table = make_table({{"/a.html", kPage}, {"/b.html", kPage}});
  platform::AppConfig config;
  config.identifier = "ro.tolvera.bridgetest";
  config.product_name = "bridge test";
  config.main_window = {.label = "a",
                        .page = "a.html",
                        .title = "a",
                        .min_size = std::nullopt,
                        .card_shape = std::nullopt};
  config.files = &table.table;
  config.page_prelude = "window.TEST_PRELUDE = 1;";
  config.single_instance = false;

  // Guards the results that the command hook collects below.
  std::mutex mutex;
  std::map<std::string, base::Json> ready;
  std::vector<std::pair<std::string, base::Json>> delivered;
  int pings = 0;

  platform::AppHooks hooks;
  hooks.setup = [](platform::Application& app) -> base::Status {
    // Watchdog: if the pages never finish, the loop ends after 30 seconds with code 2, and the
    // check on run's result fails instead of hanging.
    g_timeout_add_seconds(
        30,
        +[](gpointer app) -> gboolean {
          static_cast<platform::Application*>(app)->exit(2);
          return G_SOURCE_REMOVE;
        },
        &app);
    return app.create_window({.label = "b",
                              .page = "b.html",
                              .title = "b",
                              .min_size = std::nullopt,
                              .card_shape = std::nullopt});
  };
  // Answers the pages' calls and drives the test: both pages report ready, the events go out, and
  // the third delivery ends the loop.
  hooks.command = [&](platform::AppHandle& app, platform::Invocation call) {
    if (call.name == "echo") {
      call.responder->resolve(call.args);
    } else if (call.name == "refuse") {
      call.responder->reject("no thanks");
    } else if (call.name == "ready") {
      call.responder->resolve(nullptr);
      std::lock_guard lock(mutex);
      ready[call.args["label"]] = call.args["seen"];
      // A page sends ready only after its listener is registered, so waiting for both labels keeps
      // either page from missing an event.
      if (ready.size() == 2) {
        // Two deliveries come from the event for everyone and one from the event for label b.
        // Nobody listens for "other", so it adds none, which makes the three counted below.
        app.emit("ping", {{"to", "all"}});
        app.emit("ping", "only b", std::string("b"));
        app.emit("other", 1);
      }
    } else if (call.name == "delivered") {
      call.responder->resolve(nullptr);
      std::lock_guard lock(mutex);
      delivered.emplace_back(call.args["label"], call.args["payload"]);
      if (++pings == 3) app.exit(0);
    } else {
      // Returning false marks the command as unknown; the page then sees its call rejected as not
      // found.
      return false;
    }
    return true;
  };

  platform::Application app(std::move(config), std::move(hooks));
  char name[] = "bridge_test";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(app.run(1, argv), 0) << "timed out";

  // The args object adds a level around the nested arrays: 511 arrays make 512 levels and pass,
  // 5000 make 5001 and are refused.
  const std::string too_deep =
      "rejected invalid args for command echo: nested deeper than 512 levels";
  // Same order as the pushes in the page script. The non-ASCII letter shows that text survives the
  // trip both ways.
  const base::Json expected_seen = {base::Json{{"n", 7}, {"s", "ş"}},
                                    "rejected command missing not found",
                                    "rejected no thanks",
                                    "number",
                                    "resolved 511",
                                    too_deep};
  EXPECT_EQ(ready["a"], expected_seen);
  EXPECT_EQ(ready["b"], expected_seen);
  // The two pages report independently, so the order of arrival is not fixed.
  std::sort(delivered.begin(), delivered.end());
  const std::vector<std::pair<std::string, base::Json>> expected = {
      {"a", {{"to", "all"}}}, {"b", {{"to", "all"}}}, {"b", "only b"}};
  EXPECT_EQ(delivered, expected);
}

}  // namespace
