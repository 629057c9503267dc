/*
 * Runs a Dispatcher over a small local command table and checks the exact error texts, whether an
 * answer comes before or after dispatch returns, and what a panicking handler leaves behind. The
 * handlers share file-level state: a run counter and two gates that hold a handler until its test
 * opens them. A test has to set a gate before it dispatches the command that waits on it. The last
 * test leaves the local table and compares the application's real commands with the names the page
 * permissions grant.
 */
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "diag/diag.hpp"
#include "webshell/acl.hpp"

namespace {
using namespace commands;

// Atomic because count_run serves both Main and Async commands. It carries over between tests, so
// a test that checks the count sets it to zero first.
std::atomic<int> runs{0};
// Echoes the caller label and arguments, so a test can see what reached the handler.
Outcome count_run(const Call& call) {
  ++runs;
  return Answer(nlohmann::json{{"label", call.caller.label}, {"args", call.args.all()}});
}
// Points at a promise owned by the running test. wait_gate takes its future, which a promise hands
// out once, so each gate serves a single "later" call.
std::promise<void>* gate = nullptr;
Outcome wait_gate(const Call&) {
  gate->get_future().wait();
  return Answer(true);
}
// Has no return statement and relies on diag::panic not coming back.
Outcome panics(const Call&) { diag::panic("broken on purpose"); }
// Shared, unlike gate, because many "held" calls wait for the same opening.
std::shared_future<void> held_gate;
Outcome wait_held(const Call&) {
  held_gate.wait();
  return Answer(true);
}

// "typed" must stay first, since check reads TABLE[0]. The order of its arguments is the order in
// which they are checked, and captureId is the one that is not optional.
const std::vector<Command> TABLE = {
    {"typed",
     Runs::Main,
     {{"captureId", Type::U64},
      {"displayId", Type::U32, Need::Optional},
      {"width", Type::F64, Need::Optional},
      {"replace", Type::Bool, Need::Optional},
      {"path", Type::String, Need::Optional},
      {"paths", Type::StringArray, Need::Optional},
      {"rect", Type::Object, Need::Optional}},
     AnswerForm::Json,
     count_run},
    {"plain", Runs::Main, {}, AnswerForm::None, count_run},
    {"later", Runs::Async, {}, AnswerForm::Json, wait_gate},
    {"panics", Runs::Main, {}, AnswerForm::None, panics},
    {"held", Runs::Blocking, {}, AnswerForm::Json, wait_held},
    {"quick", Runs::Async, {}, AnswerForm::Json, count_run},
};

// Checks arguments alone, with no dispatcher or handler involved.
std::expected<void, std::string> check(const nlohmann::json& args) { return check_args("typed", TABLE[0].args, args); }
}  // namespace

TEST(Dispatch, ArgumentsAreCheckedInSchemaOrderWithExactTexts) {
  struct Case {
    const char* args;
    const char* error;  // empty: accepted
  };
  // Null counts as absent for an optional argument but is a type error for captureId. Arguments
  // that are not an object, such as null or [7], read as having no keys. The limits sit at the
  // edges: 18446744073709551615 is 2^64 - 1 and fits u64, while 4294967296 is 2^32, one past u32.
  // A whole number passes as f64, and unknown keys are ignored.
  for (auto c : std::vector<Case>{
           {R"({"captureId": 7})", ""},
           {R"({"captureId": 7, "displayId": null, "path": null})", ""},
           {R"({"captureId": 18446744073709551615, "width": 2, "paths": []})", ""},
           {R"({"captureId": 7, "rect": {"x": 1}, "replace": false, "extra": "ignored"})", ""},
           {R"({})", "command typed missing required key captureId"},
           {R"(null)", "command typed missing required key captureId"},
           {R"([7])", "command typed missing required key captureId"},
           {R"({"captureId": null})", "invalid args `captureId` for command `typed`: invalid type: null, expected u64"},
           {R"({"captureId": "7"})",
            "invalid args `captureId` for command `typed`: invalid type: string \"7\", expected u64"},
           {R"({"captureId": -1})",
            "invalid args `captureId` for command `typed`: invalid value: integer `-1`, expected u64"},
           {R"({"captureId": 1.5})",
            "invalid args `captureId` for command `typed`: invalid type: floating point `1.5`, expected u64"},
           {R"({"captureId": 1, "displayId": 4294967296})",
            "invalid args `displayId` for command `typed`: invalid value: integer `4294967296`, expected u32"},
           {R"({"captureId": 1, "width": "2"})",
            "invalid args `width` for command `typed`: invalid type: string \"2\", expected f64"},
           {R"({"captureId": 1, "replace": 1})",
            "invalid args `replace` for command `typed`: invalid type: integer `1`, expected a boolean"},
           {R"({"captureId": 1, "path": true})",
            "invalid args `path` for command `typed`: invalid type: boolean `true`, expected a string"},
           {R"({"captureId": 1, "paths": ["a", 2]})",
            "invalid args `paths` for command `typed`: invalid type: integer `2`, expected a string"},
           {R"({"captureId": 1, "paths": "a"})",
            "invalid args `paths` for command `typed`: invalid type: string \"a\", expected a sequence"},
           {R"({"captureId": 1, "rect": [1]})",
            "invalid args `rect` for command `typed`: invalid type: sequence, expected a map"},
           // The first failing argument decides.
           {R"({"captureId": "x", "displayId": "y"})",
            "invalid args `captureId` for command `typed`: invalid type: string \"x\", expected u64"},
       }) {
    auto r = check(nlohmann::json::parse(c.args));
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << c.args << ": " << (r ? "" : r.error());
    } else {
      // Must stop the test here on an accepted value, because error() may only be read when there
      // is one.
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), c.error) << c.args;
    }
  }
}

TEST(Dispatch, CommandsThatWaitLongLeaveTheAsyncPoolFree) {
  Dispatcher d(TABLE);
  std::promise<void> open;
  held_gate = open.get_future().share();
  // hardware_concurrency may return 0, so the floor of 2 gives at least 3 waiting commands; with 8
  // threads it is 9.
  const auto waiting = std::max(2u, std::thread::hardware_concurrency()) + 1;
  std::atomic<unsigned> answered{0};
  for (unsigned i = 0; i < waiting; ++i) {
    d.dispatch({"held", nullptr, std::nullopt, {"x"}, {}}, [&](Outcome) { ++answered; });
  }
  // More waiting commands than the async pool has threads: a quick one still answers.
  std::promise<Outcome> quick;
  auto got = quick.get_future();
  d.dispatch({"quick", nullptr, std::nullopt, {"x"}, {}}, [&](Outcome o) { quick.set_value(o); });
  // Asserted before get(), which would otherwise block forever if the quick command were stuck.
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(got.get());
  // Still zero, so the quick answer came while every held command was waiting.
  EXPECT_EQ(answered.load(), 0u);
  open.set_value();
  // Polls for at most 500 x 10 ms, about 5 seconds, and leaves early once all have answered. The
  // callbacks write to a local counter, so they need to finish before the test ends.
  for (int i = 0; i < 500 && answered.load() < waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answered.load(), waiting);
}

TEST(Dispatch, MainCommandsAnswerBeforeReturningAsyncOnesAfter) {
  Dispatcher d(TABLE);
  std::optional<Outcome> answer;
  runs = 0;
  EXPECT_TRUE(d.dispatch({"typed", nlohmann::json::object({{"captureId", 3}}), std::nullopt, {"pin-4"}, {}},
                         [&](Outcome o) { answer = o; }));
  // Nothing waits between dispatch and this check, so the callback must have run inside the call.
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ((*answer)->json["label"], "pin-4");
  EXPECT_EQ(runs, 1);

  // A failing argument never reaches the handler.
  answer.reset();
  d.dispatch({"typed", nlohmann::json::object({{"captureId", "3"}}), std::nullopt, {"pin-4"}, {}},
             [&](Outcome o) { answer = o; });
  // A rejected argument still produces an answer, carrying the error; the unchanged count below
  // shows the handler was skipped.
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(runs, 1);

  // Called without arguments: null and an empty object alike.
  answer.reset();
  d.dispatch({"plain", nullptr, std::nullopt, {"x"}, {}}, [&](Outcome o) { answer = o; });
  EXPECT_EQ((*answer)->json["args"], nlohmann::json::object());

  std::promise<void> open;
  gate = &open;
  std::promise<Outcome> later;
  auto got = later.get_future();
  // True here means the name was found, not that the command finished: the handler is still
  // blocked on the gate.
  EXPECT_TRUE(d.dispatch({"later", nullptr, std::nullopt, {"x"}, {}}, [&](Outcome o) { later.set_value(o); }));
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  open.set_value();
  EXPECT_EQ(got.get()->json, true);

  // Names match exactly.
  EXPECT_FALSE(d.dispatch({"Plain", nullptr, std::nullopt, {"x"}, {}}, [](Outcome) { FAIL(); }));
  EXPECT_FALSE(d.dispatch({"plain ", nullptr, std::nullopt, {"x"}, {}}, [](Outcome) { FAIL(); }));
}

TEST(Dispatch, APanickingHandlerStillAnswers) {
  Dispatcher d(TABLE);
  std::optional<Outcome> answer;
  d.dispatch({"panics", nullptr, std::nullopt, {"x"}, {}}, [&](Outcome o) { answer = o; });
  // The panic becomes an ordinary error answer, its text built from the command name and the panic
  // message.
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "panics failed: broken on purpose");
}

// Signs, leading spaces, exponents, empty text and non-ASCII digits all give nullopt, just as a
// missing header does. x-max is the largest 64-bit value; x-over is one more and is refused rather
// than wrapped.
TEST(Dispatch, DecimalHeadersReadOnlyPlainNumbers) {
  RawBody raw{"",
              {{"x-capture-id", "42"},
               {"x-a", "-1"},
               {"x-b", " 7"},
               {"x-c", "1e3"},
               {"x-d", ""},
               {"x-max", "18446744073709551615"},
               {"x-over", "18446744073709551616"},
               {"x-e", "٣"}}};
  EXPECT_EQ(raw.decimal_header("x-capture-id"), 42u);
  EXPECT_EQ(raw.decimal_header("x-max"), 18446744073709551615ull);
  for (auto bad : {"x-a", "x-b", "x-c", "x-d", "x-over", "x-e", "x-missing"}) {
    EXPECT_EQ(raw.decimal_header(bad), std::nullopt) << bad;
  }
}

// The result arrives as an expected value; an exception thrown by the work turns into an error
// that ends with its what() text.
TEST(Dispatch, BlockingWorkThatIsLostReportsIt) {
  auto ok = blocking([] { return 5; });
  EXPECT_EQ(ok, 5);
  auto lost = blocking([]() -> int { throw std::runtime_error("gone"); });
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "worker did not complete: gone");
}

namespace {
// Commands whose subsystems are not built yet. Remove a name here when its handler joins the
// table; the test below fails until then or if a name stays after.
const char* NOT_YET_BUILT =
    "history_search report_copy report_info report_open report_preview report_send "
    "search_status video_upload video_upload_cancel video_upload_state";
}  // namespace

TEST(CommandTable, EveryPermittedCommandHasOneHandlerOnceItsSubsystemIsBuilt) {
  std::set<std::string> pending;
  std::istringstream in(NOT_YET_BUILT);
  // Splits on whitespace, so the space closing each line of the list keeps neighbouring names
  // apart.
  for (std::string w; in >> w;) pending.insert(w);

  std::set<std::string> named;
  // Kept in a local so the manifest outlives the loop that walks into it.
  auto permissions = acl::builtin();
  for (const auto& [id, perm] : permissions.manifests.at("__app-acl__").permissions) {
    named.insert(perm.commands.begin(), perm.commands.end());
  }
  std::set<std::string> known(named);
  for (auto u : UNPERMITTED) known.insert(std::string(u));
  // Counts permitted and UNPERMITTED names together, a name in both once. Adding or removing a
  // command means changing this number.
  EXPECT_EQ(known.size(), 132u);

  std::set<std::string> registered;
  for (const auto& c : app_commands()) {
    if (c.name.starts_with("test_")) continue;  // the test pages' own, in testing builds
    EXPECT_TRUE(registered.insert(std::string(c.name)).second) << "twice: " << c.name;
    EXPECT_TRUE(known.contains(std::string(c.name))) << "no page permission names " << c.name;
  }
  for (const auto& name : known) {
    // Exactly one of the two must hold. A name in both is built but still listed; a name in
    // neither lacks a handler.
    EXPECT_NE(registered.contains(name), pending.contains(name))
        << name << (pending.contains(name) ? " is built: take it off NOT_YET_BUILT" : " has no handler");
  }
  // The loop above walks known names only, so a misspelt pending name would go unnoticed without
  // this.
  for (const auto& name : pending) EXPECT_TRUE(known.contains(name)) << "unknown command in the list: " << name;
  Dispatcher d(app_commands());  // panics on a name registered twice
}
