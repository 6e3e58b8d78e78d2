// The command bridge in a real WebKit web view (needs an X display): calls
// from the application's page reach the dispatcher and are answered once;
// answers, events and channel messages arrive in the order sent, from any
// thread; the served policy runs hashed inline scripts only; and no frame or
// page other than the application's own top-level page can reach the command
// table, nor can the web view be navigated away from the application.
//
// The pages are a test asset table with the front end's real bridge client.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/context.hpp"
#include "app/window/main_window.hpp"
#include "app/window/page_policy.hpp"
#include "commands/command_table.hpp"
#include "test_assets.hpp"
#include "window_test_support.hpp"

namespace orvane::app::window {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test_support::pump_for;
using test_support::pump_until;

constexpr std::string_view kHashedInline = "window.hashedInlineRan = true;";

const std::string kIndexPage = std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title>
<script type="module" src="/probe.js"></script>
</head><body>
<script>)") + std::string(kHashedInline) + R"(</script>
<script>window.unhashedInlineRan = true;</script>
<iframe id="same-origin-frame" src="/frame.html"></iframe>
</body></html>)";

// Exposes the real client to the test's scripts.
constexpr std::string_view kProbeModule = R"(
import { invoke, listen, Channel } from "/assets/bridge.js";
window.probe = { invoke, listen, Channel };
window.settle = (key, promise) => promise.then(
  (value) => { window[key] = "resolved:" + JSON.stringify(value); },
  (error) => { window[key] = "rejected:" + JSON.stringify(error); });
// A scripted load of another site, with no user action behind it: dropped,
// and not handed to the browser either.
location.href = "https://example.com/scripted";
// A scripted click on a link the allow rule would pass: WebKit reports it as
// a clicked link, but no user did it, so it is not opened either.
const scripted = document.createElement("a");
scripted.href = "https://orvane.app/scripted-click";
document.body.append(scripted);
scripted.click();
window.probeReady = true;
)";

const std::string kFramePage =
    R"(<!doctype html><html><head><meta charset="utf-8"><script src="/frame.js"></script></head><body></body></html>)";

// A same-origin subframe tries every way it has to reach the bridge.
constexpr std::string_view kFrameScript = R"(
const call = (id, cmd) => ({ orvaneCall: JSON.stringify({ id, cmd, args: {} }) });
window.postMessage(call(901, "from_frame_to_itself"), "*");
parent.postMessage(call(902, "from_frame_to_parent"), "*");
const handlers = window.webkit && window.webkit.messageHandlers;
parent.frameSawHandler = !!(handlers && handlers.orvane);
if (handlers && handlers.orvane) handlers.orvane.postMessage(JSON.stringify({ id: 903, cmd: "from_frame_handler" }));
parent.frameDone = true;
)";

std::string real_bridge_client() {
  AssetProvider real;
  for (const auto& [key, compressed] : real.list()) {
    if (key.starts_with("/assets/bridge-") && key.ends_with(".js")) {
      auto bytes = real.get(key);
      return std::string(bytes->begin(), bytes->end());
    }
  }
  ADD_FAILURE() << "the embedded front end has no bridge client";
  return {};
}

// Records every call that reaches the command table.
struct Dispatcher {
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<commands::ReplyHandle> held;  // calls answered later by the test

  bool dispatch(commands::CallRecord call) {
    {
      std::lock_guard lock(mutex);
      names.push_back(call.name);
    }
    if (call.name == "echo") {
      call.reply.resolve(call.payload.index() == 0 ? std::get<0>(call.payload).dump() : "null");
      return true;
    }
    if (call.name == "fail") {
      call.reply.reject(CommandError(CommandErrorCode::profile_not_found, "No such profile."));
      return true;
    }
    if (call.name == "hold") {
      std::lock_guard lock(mutex);
      held.push_back(std::move(call.reply));
      return true;
    }
    if (call.name == "stream") {
      // Messages and the answer come from another thread, interleaved with an
      // event; the page must see them in this order.
      auto channel_id = std::get<0>(call.payload).at("onEvent").get<std::uint32_t>();
      std::thread([call = std::move(call), channel_id]() mutable {
        commands::Channel channel(channel_id, call.window);
        for (int index = 0; index < 50; ++index) {
          channel.send(Json{{"n", index}});
          if (index == 25) call.window->emit("stream-half", Json{{"at", index}});
        }
        call.reply.resolve("\"done\"");
      }).detach();
      return true;
    }
    call.reply.release();
    return false;
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return names;
  }
};

class BridgeWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::start_gtk_for_tests(); }

  void SetUp() override {
    ORVANE_SKIP_WITHOUT_DISPLAY();
    assets_.file("/index.html", kIndexPage)
        .file("/probe.js", kProbeModule)
        .file("/frame.html", kFramePage)
        .file("/frame.js", kFrameScript)
        .file("/assets/bridge.js", real_bridge_client())
        .page_hashes("/index.html", {test_support::hash_source(kHashedInline)});

    MainWindow::Options options;
    options.context = std::make_shared<const ApplicationContext>(build_context());
    options.assets = std::make_shared<const AssetProvider>(assets_.table());
    options.dispatch = [this](commands::CallRecord call) { return dispatcher_.dispatch(std::move(call)); };
    options.open_web_link = [this](const std::string& uri) { opened_links_.push_back(uri); };
    window_ = MainWindow::create(nullptr, std::move(options));
    window_->load_entry_page();
    ASSERT_TRUE(wait_for("window.probeReady === true && window.frameDone === true"))
        << "the test page did not load";
  }

  void TearDown() override { window_.reset(); }

  // Evaluates an expression in the page and gives its string value.
  std::string eval(const std::string& expression) {
    struct Outcome {
      bool done = false;
      std::string value;
    } outcome;
    std::string script = "String(" + expression + ")";
    webkit_web_view_evaluate_javascript(
        window_->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto& outcome = *static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            outcome.value = text;
            g_free(text);
            g_object_unref(value);
          } else {
            outcome.value = std::string("<error: ") + (error ? error->message : "?") + ">";
            g_clear_error(&error);
          }
          outcome.done = true;
        },
        &outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.done; })) << "no result for " << expression;
    return outcome.value;
  }

  bool wait_for(const std::string& condition, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (eval(condition) != "true") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump_for(20ms);
    }
    return true;
  }

  // Starts `call` (a promise expression) in the page and waits for it to settle.
  std::string settle(const std::string& key, const std::string& call) {
    eval("window.settle('" + key + "', " + call + ")");
    EXPECT_TRUE(wait_for("window['" + key + "'] !== undefined")) << call;
    return eval("window['" + key + "']");
  }

  test_support::TestAssets assets_;
  Dispatcher dispatcher_;
  std::vector<std::string> opened_links_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(BridgeWindow, CallsFromTheApplicationPageAreAnsweredOnce) {
  EXPECT_EQ(settle("r1", "probe.invoke('echo', {text: 'h\\u00e9llo </script>', list: [1, 2]})"),
            R"(resolved:{"text":"héllo </script>","list":[1,2]})");
  EXPECT_EQ(settle("r2", "probe.invoke('fail')"),
            R"(rejected:{"code":"profile_not_found","message":"No such profile."})");
  EXPECT_EQ(settle("r3", "probe.invoke('no_such_command')"), R"(rejected:"Command no_such_command not found")");
  EXPECT_EQ(dispatcher_.seen(), (std::vector<std::string>{"echo", "fail", "no_such_command"}));
}

// Every call is answered once, also one whose text the shell cannot read:
// text cut inside an emoji (a lone surrogate escape) is read, and a call
// nested too deep or too large is rejected under its id.
TEST_F(BridgeWindow, calls_the_shell_cannot_read_are_still_answered) {
  EXPECT_EQ(settle("cut", "probe.invoke('echo', {text: 'cut \\ud83d'})"),
            "resolved:{\"text\":\"cut \xEF\xBF\xBD\"}");
  EXPECT_EQ(settle("deep", "probe.invoke('echo', {a: JSON.parse('['.repeat(300) + ']'.repeat(300))})"),
            R"(rejected:"the call is not readable JSON: recursion limit exceeded")");
  EXPECT_EQ(settle("large", "probe.invoke('echo', {text: 'x'.repeat(17 * 1024 * 1024)})"),
            R"(rejected:"the call is larger than 16 MiB")");
  EXPECT_EQ(dispatcher_.seen(), std::vector<std::string>{"echo"});
}

TEST_F(BridgeWindow, ASecondAnswerForTheSameCallIsIgnored) {
  eval("window.settle('held', probe.invoke('hold'))");
  ASSERT_TRUE(pump_until([&] { return dispatcher_.seen().size() == 1; }));
  // The page's first call has id 1.
  const auto page = window_->link()->page_generation();
  window_->link()->answer(page, 1, true, "\"first\"");
  window_->link()->answer(page, 1, false, "\"second\"");
  dispatcher_.held.front().resolve("\"third\"");
  ASSERT_TRUE(wait_for("window.held !== undefined"));
  pump_for(200ms);
  EXPECT_EQ(eval("window.held"), "resolved:\"first\"");
}

TEST_F(BridgeWindow, AnswersForAnEarlierPageNeverSettleTheReloadedPagesCalls) {
  eval("window.settle('old', probe.invoke('hold'))");
  ASSERT_TRUE(pump_until([&] { return dispatcher_.seen().size() == 1; }));
  eval("window.earlierPage = true");
  webkit_web_view_reload(window_->web_view());
  ASSERT_TRUE(wait_for("window.earlierPage === undefined && window.probeReady === true && window.frameDone === true"));

  // The reloaded page's first call has the same id (1) as the held one.
  eval("window.settle('fresh', probe.invoke('hold'))");
  ASSERT_TRUE(pump_until([&] { return dispatcher_.seen().size() == 2; }));
  dispatcher_.held[0].resolve("\"stale\"");
  pump_for(300ms);
  EXPECT_EQ(eval("window.fresh === undefined"), "true") << eval("window.fresh");
  dispatcher_.held[1].resolve("\"fresh\"");
  ASSERT_TRUE(wait_for("window.fresh !== undefined"));
  EXPECT_EQ(eval("window.fresh"), "resolved:\"fresh\"");
}

TEST_F(BridgeWindow, ChannelMessagesEventsAndTheAnswerArriveInSendingOrder) {
  eval("(() => { window.arrivals = [];"
       " probe.listen('stream-half', (e) => window.arrivals.push('event:' + e.payload.at));"
       " const channel = new probe.Channel((m) => window.arrivals.push(m.n));"
       " probe.invoke('stream', {onEvent: channel}).then((v) => window.arrivals.push('answer:' + v)); })()");
  ASSERT_TRUE(wait_for("window.arrivals.length === 52"));
  std::string expected = "0";
  for (int index = 1; index < 50; ++index) {
    expected += "," + std::to_string(index);
    if (index == 25) expected += ",event:25";
  }
  expected += ",answer:done";
  EXPECT_EQ(eval("window.arrivals.join(',')"), expected);
}

TEST_F(BridgeWindow, OnlyHashedInlineScriptsRun) {
  EXPECT_EQ(eval("window.hashedInlineRan === true"), "true");
  EXPECT_EQ(eval("window.unhashedInlineRan === undefined"), "true");
  // A path that is not in the table is answered with an error, not a page.
  eval("(() => { const s = document.createElement('script'); s.src = '/missing.js';"
       " s.onerror = () => { window.missing = 'error'; }; s.onload = () => { window.missing = 'loaded'; };"
       " document.head.append(s); })()");
  ASSERT_TRUE(wait_for("window.missing !== undefined"));
  EXPECT_EQ(eval("window.missing"), "error");
}

TEST_F(BridgeWindow, NothingButTheTopLevelApplicationPageReachesTheCommandTable) {
  // The page's own scripts do not see the native handler at all: it lives in
  // the relay's script world.
  EXPECT_EQ(eval("typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane)"),
            "undefined");
  EXPECT_EQ(eval("window.frameSawHandler"), "false");
  // The frame posted its calls while loading; give them time to arrive.
  EXPECT_EQ(settle("after", "probe.invoke('echo', {})"), "resolved:{}");
  EXPECT_EQ(dispatcher_.seen(), std::vector<std::string>{"echo"});
}

TEST_F(BridgeWindow, TheWebViewStaysOnTheApplicationPages) {
  const std::string start = webkit_web_view_get_uri(window_->web_view());
  EXPECT_EQ(start, "orvane://localhost/index.html");

  // Scripts the test evaluates count as user actions.
  eval("(() => { window.open('https://example.com/popup'); return 1; })()");
  auto click = [&](const std::string& href) {
    eval("(() => { const link = document.createElement('a'); link.href = '" + href +
         "'; document.body.append(link); link.click(); return 1; })()");
  };
  click("http://example.com/docs");
  click("https://Orvane.App:443/docs");
  click("http://orvane.app/plain");
  eval("(() => { location.href = 'orvane://evil/index.html'; return 1; })()");
  eval("(() => { location.href = 'data:text/html,<p>x</p>'; return 1; })()");
  pump_for(500ms);

  EXPECT_EQ(std::string(webkit_web_view_get_uri(window_->web_view())), start);
  EXPECT_EQ(eval("window.probeReady === true"), "true") << "the page was replaced";
  // Only the followed link that open_external_url would open went to the
  // browser, in its normalised form; links to other sites, the page's
  // scripted load and scripted click (while loading) and the other schemes
  // were dropped.
  EXPECT_EQ(opened_links_, std::vector<std::string>{"https://orvane.app/docs"});
  EXPECT_EQ(settle("still", "probe.invoke('echo', {ok: true})"), R"(resolved:{"ok":true})");
}

// Automation is a test-only switch: a window made without it never accepts a
// WebDriver service's session, and its web view cannot be handed to one.
std::unique_ptr<MainWindow> window_with_automation(bool automation) {
  test_support::start_gtk_for_tests();
  MainWindow::Options options;
  options.context = std::make_shared<const ApplicationContext>(build_context());
  options.assets = std::make_shared<const AssetProvider>(test_support::TestAssets().table());
  options.dispatch = [](commands::CallRecord call) {
    call.reply.release();
    return false;
  };
  options.automation = automation;
  return MainWindow::create(nullptr, std::move(options));
}

TEST(WindowAutomation, IsOffUnlessAsked) {
  ORVANE_SKIP_WITHOUT_DISPLAY();
  auto window = window_with_automation(false);
  WebKitWebView* view = window->web_view();
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(view)));
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(view));
  EXPECT_FALSE(webkit_settings_get_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view)));
}

TEST(WindowAutomation, WhenAskedTheContextAcceptsSessionsForTheMainWebView) {
  ORVANE_SKIP_WITHOUT_DISPLAY();
  auto window = window_with_automation(true);
  WebKitWebView* view = window->web_view();
  EXPECT_TRUE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(view)));
  EXPECT_TRUE(webkit_web_view_is_controlled_by_automation(view));
  EXPECT_TRUE(webkit_settings_get_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view)));
}

}  // namespace
}  // namespace orvane::app::window
