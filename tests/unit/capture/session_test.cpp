/*
 * Checks the session that takes one capture from begin through freeze to a claim or a clear. begin
 * hands out a generation number, and later calls must name it: a call with another number is
 * refused or answered as Stale, so a late page or thread cannot disturb a newer capture. Pages may
 * ask for their frame before it exists, so several tests run wait_frame on a second thread and
 * drive the session from the first. Most waits have a ten second limit that is not meant to be
 * reached, while short 50 ms checks show that a wait is still going on.
 */
#include "capture/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

using session::Mode;
using session::Session;
using session::SessionPhase;

namespace {
// Every byte of the picture is `first`, alpha included, so one byte tells which display a frame
// came from. The scale is 1, so points equal pixels, and the display at x 0 is the primary one.
capture::Frame frame_of(std::uint32_t id, double x, std::uint32_t w, std::uint32_t h, std::uint8_t first = 0) {
  capture::Frame f;
  f.width = w;
  f.height = h;
  f.display = capture::DisplayInfo{x, 0, static_cast<double>(w), static_cast<double>(h), 1.0, id, x == 0};
  f.pixels.assign(static_cast<std::size_t>(w) * h * 4, first);
  return f;
}

// Display 1 covers x 0 to 200 and display 2 covers 200 to 400, both 100 high; the overlap sums
// below rest on these edges.
std::vector<capture::Frame> two_displays() { return {frame_of(1, 0, 200, 100, 1), frame_of(2, 200, 200, 100, 2)}; }
}  // namespace

TEST(Session, GenerationsRefuseEverythingFromAnOlderCapture) {
  Session s;
  EXPECT_EQ(s.begin(Mode::Capture).generation, 1u);
  // A begin during a running capture is refused and leaves both the generation and the mode of the
  // running one in place.
  auto second = s.begin(Mode::Text);
  EXPECT_FALSE(second.started);
  EXPECT_EQ(s.generation(), 1u);
  EXPECT_EQ(s.mode(), Mode::Capture);

  EXPECT_TRUE(s.clear(1));
  EXPECT_TRUE(s.clear(1));  // clearing an idle current session is fine
  EXPECT_FALSE(s.clear(2));
  auto third = s.begin(Mode::Record);
  EXPECT_TRUE(third.started);
  EXPECT_EQ(third.generation, 2u);
  ASSERT_TRUE(s.freeze(2, two_displays()));

  // Generation 1 is over, so its report must not count for generation 2: both displays stay
  // pending.
  s.mark_ready(1, 1);
  EXPECT_EQ(s.pending(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(s.wait_frame(1, 1, std::chrono::milliseconds::zero()), session::FrameWait::Stale);
  EXPECT_FALSE(s.claim_crop_for(1, capture::Rect{0, 0, 10, 10}).has_value());
  EXPECT_FALSE(s.toggle_measuring(1).has_value());
  EXPECT_EQ(s.phase(), SessionPhase::Selecting);
  EXPECT_EQ(session::stale_text(7), "this selection belongs to a capture that is no longer active (gen 7)");
  EXPECT_TRUE(session::is_stale_text(session::stale_text(7)));
}

TEST(Session, CapturesWithoutOverlaysLeaveTheOverlayGenerationToTheNextAreaCapture) {
  Session s;
  std::vector<std::uint64_t> given;
  auto take = [&](session::Overlays overlays) {
    auto spare = s.next_overlay_generation();
    auto begun = s.begin(Mode::Capture, overlays);
    EXPECT_TRUE(begun.started);
    // The number announced beforehand is given to a capture exactly when that capture opens
    // overlays. Pages prepared ahead under that number therefore stay valid across captures that
    // need none.
    EXPECT_EQ(begun.generation == spare, overlays == session::Overlays::Open) << "gen " << begun.generation;
    given.push_back(begun.generation);
    EXPECT_TRUE(s.clear(begun.generation));
  };
  take(session::Overlays::Open);
  take(session::Overlays::None);
  take(session::Overlays::None);
  take(session::Overlays::Open);
  take(session::Overlays::Open);
  take(session::Overlays::None);
  // adjacent_find sees only neighbours, so the numbers are sorted first to bring any repeated one
  // together. Captures without overlays may get numbers out of order, which is why rising order
  // itself is not checked.
  auto sorted = given;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a generation was given twice";
}

TEST(Session, FreezeReadyAndReading) {
  Session s;
  EXPECT_FALSE(s.freeze(1, two_displays()));  // nothing begun
  const auto g = s.begin(Mode::Capture).generation;
  ASSERT_TRUE(s.freeze(g, two_displays()));
  EXPECT_FALSE(s.freeze(g, two_displays()));  // a second freeze is refused
  EXPECT_EQ(s.pending(), (std::vector<std::uint32_t>{1, 2}));
  s.mark_ready(g, 2);
  // Reporting the same display twice must count once; display 1 is still pending afterwards.
  s.mark_ready(g, 2);
  EXPECT_EQ(s.pending(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(s.frame_size_for(g, 2), (std::pair<std::uint32_t, std::uint32_t>{200, 100}));
  EXPECT_EQ(s.wait_frame(g, 2, std::chrono::milliseconds::zero()), session::FrameWait::Frozen);
  std::size_t bytes = 0;
  std::uint8_t first = 0;
  EXPECT_TRUE(s.read_frame(g, 2, [&](const capture::Frame& f) {
    bytes = f.pixels.size();
    first = f.pixels[0];
  }));
  EXPECT_EQ(bytes, 200u * 100u * 4u);  // the whole RGBA frame, as the page draws it
  EXPECT_EQ(first, 2);
  // Once the frames are frozen, a display that is not among them can no longer arrive, so the
  // answer is Stale and not NotYet.
  EXPECT_EQ(s.wait_frame(g, 3, std::chrono::milliseconds::zero()), session::FrameWait::Stale);
  EXPECT_FALSE(s.read_frame(g, 3, [](const capture::Frame&) {}));
  EXPECT_EQ(s.displays().size(), 2u);

  // toggle_measuring gives the state after the change, while leave_measuring tells whether there
  // was a measuring to leave. That is why the first leave below is false and the one after another
  // toggle is true.
  EXPECT_EQ(s.toggle_measuring(g), true);
  EXPECT_EQ(s.toggle_measuring(g), false);
  EXPECT_FALSE(s.leave_measuring(g));
  s.toggle_measuring(g);
  EXPECT_TRUE(s.leave_measuring(g));

  auto f = two_displays();
  f[0].pixels[0] = 12;
  f[0].pixels[1] = 34;
  f[0].pixels[2] = 56;
  Session p;
  const auto pg = p.begin(Mode::Capture).generation;
  p.freeze(pg, std::move(f));
  EXPECT_EQ(p.pick_color(pg, 1, 0, 0), (session::Colour{12, 34, 56}));
  // Pixel positions count from zero, so on a 200x100 frame column 200 and row 100 are the first
  // ones outside.
  EXPECT_FALSE(p.pick_color(pg, 1, 200, 0).has_value());
  EXPECT_FALSE(p.pick_color(pg, 1, 0, 100).has_value());
  EXPECT_FALSE(p.pick_color(pg, 9, 0, 0).has_value());

  EXPECT_TRUE(s.clear(g));
  EXPECT_TRUE(s.displays().empty());
  EXPECT_EQ(s.phase(), SessionPhase::Idle);
}

TEST(Session, AWaitForAFrameStillToComeEndsWhenItIsFrozen) {
  using namespace std::chrono_literals;
  Session s;
  // A page made ahead knows only the number the next overlay capture will get, so it can ask
  // before begin has been called.
  const auto g = s.next_overlay_generation();
  // Nothing comes within the limit: asked again later.
  EXPECT_EQ(s.wait_frame(g, 2, 10ms), session::FrameWait::NotYet);
  auto waiting = std::async(std::launch::async, [&] { return s.wait_frame(g, 2, 10s); });
  ASSERT_EQ(s.begin(Mode::Capture).generation, g);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // capturing: still to come
  ASSERT_TRUE(s.freeze(g, two_displays()));
  ASSERT_EQ(waiting.get(), session::FrameWait::Frozen);
  s.clear(g);

  EXPECT_EQ(s.wait_frame(g, 2, 10ms), session::FrameWait::Stale);  // ended
  ASSERT_TRUE(s.begin(Mode::Capture).started);
  // Clearing used up g, so the next capture with overlays is g + 1.
  ASSERT_TRUE(s.freeze(g + 1, two_displays()));
  EXPECT_EQ(s.wait_frame(g + 1, 3, 10ms), session::FrameWait::Stale);  // no such display
}

TEST(Session, AWaitThatAnOtherCaptureOvertakesOrTheExitEndsIsStale) {
  using namespace std::chrono_literals;
  Session s;
  const auto g = s.next_overlay_generation();
  auto overtaken = std::async(std::launch::async, [&] { return s.wait_frame(g, 1, 10s); });
  // This capture takes a number other than g, so the wait for g must live through both its start
  // and its end.
  ASSERT_TRUE(s.begin(Mode::Capture, session::Overlays::None).started);  // not the overlays' one
  EXPECT_EQ(overtaken.wait_for(50ms), std::future_status::timeout);
  s.clear(s.generation());
  ASSERT_EQ(s.begin(Mode::Capture).generation, g);
  s.clear(g);  // ended without frames
  EXPECT_EQ(overtaken.get(), session::FrameWait::Stale);

  const auto next = s.next_overlay_generation();
  auto leaving = std::async(std::launch::async, [&] { return s.wait_frame(next, 1, 10s); });
  // Ends the wait although no capture ever began under that number; without it a thread could hold
  // up the exit until its limit.
  s.end_waits();
  EXPECT_EQ(leaving.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(leaving.get(), session::FrameWait::Stale);
}

TEST(Session, AFrameWaitsItsTurnUntilTheFirstDisplaysFrameIsShown) {
  using namespace std::chrono_literals;
  Session s;
  const auto g = s.begin(Mode::Capture).generation;
  ASSERT_TRUE(s.freeze(g, two_displays()));
  // There are two limits: the first for the frame to be frozen, the second for its turn after the
  // first display's frame. The id and turn are captured by value because the thread may still run
  // when ask has returned.
  auto ask = [&](std::uint32_t id, std::chrono::milliseconds turn = 10s) {
    return std::async(std::launch::async, [&s, g, id, turn] { return s.wait_frame(g, id, 10s, turn); });
  };
  // Frozen, but which one goes first is not decided yet: both wait.
  auto waiting = ask(2);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  s.send_first(g, 1);
  EXPECT_EQ(ask(1).get(), session::FrameWait::Frozen);  // the first goes at once
  // Another display shown, or the first of another capture, is not the first shown.
  s.frame_shown(g, 2);
  s.frame_shown(g + 1, 1);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  s.frame_shown(g, 1);
  EXPECT_EQ(waiting.get(), session::FrameWait::Frozen);
  // The first shown already: later asks go at once; without a wait for turns, nothing waits.
  EXPECT_EQ(ask(2).wait_for(5s), std::future_status::ready);
  // Naming the first display again starts the order anew, so the earlier frame_shown no longer
  // counts. The next two asks would otherwise go at once for that reason and prove nothing about
  // their own limits.
  s.send_first(g, 1);
  EXPECT_EQ(s.wait_frame(g, 2, 10s, 0ms), session::FrameWait::Frozen);
  // A turn that never comes ends at its limit, with the frame.
  EXPECT_EQ(ask(2, 30ms).get(), session::FrameWait::Frozen);
  // Pointer on no display: nothing waits.
  s.send_first(g, std::nullopt);
  EXPECT_EQ(ask(2).wait_for(5s), std::future_status::ready);
  // A capture that ends while a frame waits its turn ends the wait.
  s.send_first(g, 1);
  auto ended = ask(2);
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);
  s.clear(g);
  EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.get(), session::FrameWait::Stale);
}

TEST(Session, ClaimTakesTheDisplayWithTheMostPixelsOnce) {
  Session s;
  const auto g = s.begin(Mode::Text).generation;
  s.freeze(g, two_displays());
  // Wholly off every display: nothing, and the session still selects.
  EXPECT_FALSE(s.claim_crop_for(g, capture::Rect{1000, 0, 10, 10}).has_value());
  EXPECT_EQ(s.phase(), SessionPhase::Selecting);
  // 100 x 50 on each display: the later one wins.
  EXPECT_EQ(s.display_for(g, capture::Rect{100, 0, 200, 50})->id, 2u);
  EXPECT_EQ(s.display_for(g, capture::Rect{100, 0, 199, 50})->id, 1u);
  EXPECT_EQ(s.phase(), SessionPhase::Selecting);
  auto claim = s.claim_crop_for(g, capture::Rect{100, 0, 200, 50});
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(claim->crop.display.id, 2u);
  // The crop is cut at the edge of the chosen display: of the 200 columns asked for, only the 100
  // on display 2 are kept.
  EXPECT_EQ(claim->crop.width, 100u);
  EXPECT_EQ(claim->mode, Mode::Text);
  EXPECT_EQ(s.phase(), SessionPhase::Claimed);
  // The first claim has moved the session on, so a second commit of the same capture gets nothing.
  EXPECT_FALSE(s.claim_crop_for(g, capture::Rect{0, 0, 10, 10}).has_value());

  Session r;
  const auto rg = r.begin(Mode::Record).generation;
  r.freeze(rg, two_displays());
  auto d = r.claim_display(rg, capture::Rect{10, 0, 200, 50});  // 190 on 1, 10 on 2
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->id, 1u);

  // A claim whose crop was cut elsewhere takes the display alone.
  Session c;
  const auto cg = c.begin(Mode::Capture).generation;
  c.freeze(cg, two_displays());
  auto bare = c.claim_crop_for(cg, capture::Rect{250, 0, 50, 50}, Session::Crop::No);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->crop.display.id, 2u);
  EXPECT_TRUE(bare->crop.pixels.empty());
  EXPECT_EQ(c.phase(), SessionPhase::Claimed);
}

TEST(LastSelection, KeepsTheSelectionClippedToItsDisplay) {
  session::LastSelection last;
  EXPECT_FALSE(last.get().has_value());
  const capture::DisplayInfo display{0, 0, 1440, 900, 1, 1, true};
  // The 20 points left of the display are cut off: x goes from -20 to 0 and the width from 200 to
  // 180.
  last.set(session::clip_to_display(capture::Rect{-20, 10, 200, 100}, display));
  EXPECT_EQ(last.get(), (capture::Rect{0, 10, 180, 100}));
}
