/*
 * Checks Observable, which keeps a list of Observer pointers and calls each one's Update with
 * itself and an argument, in the order they were added. It calls them only when the changed flag
 * is set, and notifying clears the flag. SetChanged returns whether the flag was already set, and
 * RemoveObserver returns 0 for an observer not in the list.
 */
#include "runtime/observable.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Records each call as name:argument in a shared log, so the call order can be compared across
// observers; it also keeps the observable it was handed.
struct Recording : Observer {
  Recording(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
  uint32_t Update(Observable* observable, uintptr_t argument) override {
    seen_observable = observable;
    log->push_back(name + ":" + std::to_string(argument));
    return 1;
  }
  std::string name;
  std::vector<std::string>* log;
  Observable* seen_observable = nullptr;
};

TEST(ObservableTest, NotifiesOnlyAfterSetChangedAndOnlyOnce) {
  std::vector<std::string> log;
  Recording a("a", &log), b("b", &log);
  Observable subject;
  ASSERT_EQ(subject.AddObserver(&a), 1u);
  ASSERT_EQ(subject.AddObserver(&b), 1u);

  // Without SetChanged nobody is called, yet the call still returns 1.
  EXPECT_EQ(subject.NotifyObservers(1), 1u);
  EXPECT_TRUE(log.empty());

  EXPECT_EQ(subject.SetChanged(), 0u);
  EXPECT_EQ(subject.SetChanged(), 1u);
  EXPECT_EQ(subject.NotifyObservers(2), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"a:2", "b:2"}));
  EXPECT_EQ(a.seen_observable, &subject);

  // The previous notify cleared the flag, so this one reaches nobody.
  EXPECT_EQ(subject.NotifyObservers(3), 1u);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(subject.SetChanged(), 0u);  // the flag was cleared
}

TEST(ObservableTest, RemovedObserverIsNotCalled) {
  std::vector<std::string> log;
  Recording a("a", &log), b("b", &log), c("c", &log);
  Observable subject;
  subject.AddObserver(&a);
  subject.AddObserver(&b);
  subject.AddObserver(&c);
  EXPECT_EQ(subject.RemoveObserver(&b), 1u);
  // Removing the same observer again finds nothing and returns 0.
  EXPECT_EQ(subject.RemoveObserver(&b), 0u);
  subject.SetChanged();
  subject.NotifyObservers(9);
  EXPECT_EQ(log, (std::vector<std::string>{"a:9", "c:9"}));
}

TEST(ObservableTest, DefaultUpdateReturnsOne) {
  Observer plain;
  Observable subject;
  EXPECT_EQ(plain.Update(&subject, 0), 1u);
}

}  // namespace
}  // namespace corvane
