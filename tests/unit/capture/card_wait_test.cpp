// Work held back while the card is on its way: when it runs and in which order.
#include "capture/card_wait.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CardWait, WorkRunsAtOnceWithoutACardAndAfterTheCardWithOne) {
  preview::CardWait wait;
  std::vector<std::string> ran;
  wait.hold([&] { ran.push_back("no card"); });
  EXPECT_EQ(ran, std::vector<std::string>{"no card"});

  wait.expect();
  wait.hold([&] { ran.push_back("first"); });
  wait.hold([&] { ran.push_back("second"); });
  EXPECT_EQ(ran.size(), 1u) << "nothing held may run before the card is on screen";
  wait.settle();
  EXPECT_EQ(ran, (std::vector<std::string>{"no card", "first", "second"}));
  EXPECT_FALSE(wait.waiting());

  // Settled once, held work is not run a second time.
  wait.settle();
  EXPECT_EQ(ran.size(), 3u);
}

TEST(CardWait, TheTimeLimitOfAnEarlierCardDoesNotReleaseTheNextOne) {
  preview::CardWait wait;
  int ran = 0;
  auto first = wait.expect();
  auto second = wait.expect();  // a new capture while the first card was still on its way
  wait.hold([&] { ++ran; });
  wait.settle_if(first);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(wait.waiting());
  wait.settle_if(second);
  EXPECT_EQ(ran, 1);
  // A limit that comes after the card has shown finds nothing to release and starts no wait.
  wait.settle_if(second);
  EXPECT_FALSE(wait.waiting());
  EXPECT_EQ(ran, 1);
}

TEST(CardWait, HeldWorkThatExpectsAnotherCardHoldsOnlyWhatComesAfter) {
  preview::CardWait wait;
  std::vector<int> ran;
  wait.expect();
  wait.hold([&] {
    ran.push_back(1);
    wait.expect();
  });
  wait.hold([&] { ran.push_back(2); });
  wait.settle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  wait.hold([&] { ran.push_back(3); });
  EXPECT_EQ(ran.size(), 2u);
  wait.settle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
