/*
 * Checks that shared state is looked up by its type, that the first object placed wins, and that
 * asking for a missing one ends the process.
 */
#include <gtest/gtest.h>

#include "support/fake_app.h"

namespace {

struct Counter {
  int value = 0;
};
struct NeverManaged {};

TEST(ManagedState, StateIsFoundByTypeAndPlacedOnce) {
  testing_support::FakeApp app;
  EXPECT_EQ(app.try_state<Counter>(), nullptr);
  app.manage(std::make_shared<Counter>(Counter{1}));
  app.manage(std::make_shared<Counter>(Counter{2}));  // the first one stays
  EXPECT_EQ(app.state<Counter>().value, 1);
  app.state<Counter>().value = 5;
  EXPECT_EQ(app.try_state<Counter>()->value, 5);
}

TEST(ManagedStateDeathTest, MissingStateStopsWithItsTypeName) {
  testing_support::FakeApp app;
  // The death test matches stderr against a regular expression, hence the escaped parentheses;
  // `.*` leaves room for the namespace.
  EXPECT_DEATH(app.state<NeverManaged>(),
               "state\\(\\) called before manage\\(\\) for .*NeverManaged");
}

}  // namespace
