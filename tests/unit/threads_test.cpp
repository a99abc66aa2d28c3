// What the library does while other threads act at the same time: another program rewriting a
// value between the two reads of a request, and callback registrations from several threads.
// These also run under ThreadSanitizer (the native-tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/korvane_engine.h"
#include "korvane/korvane.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing {
namespace {

// A REG_MULTI_SZ of `count` strings "s0", "s1", ...
Bytes StringList(int count) {
  Bytes list;
  for (int i = 0; i < count; ++i) {
    const Bytes text = Utf16Bytes(u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    list.insert(list.end(), text.begin(), text.end());
  }
  list.insert(list.end(), {0, 0});
  return list;
}

class ThreadsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    AddPrinter();
  }
};

// Another program switches the list between 2 and 6 strings while the caller reads it with 2
// records: a true result must never count more strings than records, nor leave a record without
// its string.
TEST_F(ThreadsTest, GetArrayStringNeverCountsMoreThanItFilled) {
  Sim().SetValue(u"Receipt", u"PrinterDriverData", u"list", {REG_MULTI_SZ, StringList(2)});
  KorvaneEngine* engine = Initialize(1);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(CreateDriverSetting(engine, Open()));

  std::atomic<bool> done{false};
  std::thread writer([&done] {
    for (int i = 0; !done.load(); ++i) {
      sim::Spooler::Get().SetValue(u"Receipt", u"PrinterDriverData", u"list",
                                   {REG_MULTI_SZ, StringList(i % 2 == 0 ? 6 : 2)});
    }
  });
  int trueResults = 0;
  int falseResults = 0;
  // 3000 reads, and more until the list has moved under one (a slow or serializing run, such as
  // valgrind's, may let the writer in rarely), for 30 s at the most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0;
       round < 3000 || (falseResults == 0 && std::chrono::steady_clock::now() < deadline);
       ++round) {
    char16_t first[8] = {u'x', 0};
    char16_t second[8] = {u'x', 0};
    StringBuffer records[2] = {{first, 8, 0}, {second, 8, 0}};
    uint32_t count = 0;
    if (GetArrayString(engine, u"list", 4, records, 2, &count)) {
      ++trueResults;
      if (count != 2u) {
        ADD_FAILURE() << "true with a count of " << count << " for 2 records, round " << round;
        break;
      }
      EXPECT_EQ(std::u16string(first), u"s0") << "round " << round;
      EXPECT_EQ(std::u16string(second), u"s1") << "round " << round;
      EXPECT_EQ(records[0].required, 3u);
      EXPECT_EQ(records[1].required, 3u);
    } else {
      ++falseResults;
      // A read that the change met between its size query and its fill fails with a count of 0.
      EXPECT_TRUE(count == 0u || count == 2u || count == 6u) << "count " << count;
      EXPECT_EQ(records[0].required, 0u) << "a false result touches no record";
      EXPECT_EQ(records[1].required, 0u) << "a false result touches no record";
    }
  }
  done = true;
  writer.join();
  Finalize(&engine);
  EXPECT_GT(trueResults, 0);
  if (falseResults == 0) {
    GTEST_SKIP() << "the list never moved under a read, so this run shows nothing";
  }
}

// Two threads register, each its own callback with its own context, while a third reads the
// registration: every pair read back is one thread's callback with that thread's context.
TEST_F(ThreadsTest, RegistrationsKeepEachCallbackWithItsContext) {
  CKorvane engine;
  int first = 0;
  int second = 0;
  std::atomic<bool> done{false};
  auto registrar = [&engine](void* callback, uintptr_t context) {
    for (int i = 0; i < 20000; ++i) {
      engine.RegisterCallback(callback, context);
      if (i % 64 == 0) {
        engine.UnregisterCallback();
      }
    }
  };
  std::thread one(registrar, &first, uintptr_t{1});
  std::thread two(registrar, &second, uintptr_t{2});
  int mixed = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const CKorvane::CallbackRegistration seen = engine.Registration();
      if ((seen.callback == &first && seen.context != 1) ||
          (seen.callback == &second && seen.context != 2)) {
        ++mixed;
      }
    }
  });
  one.join();
  two.join();
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0) << "a callback was read back with the other thread's context";
  const CKorvane::CallbackRegistration last = engine.Registration();
  EXPECT_TRUE((last.callback == &first && last.context == 1) ||
              (last.callback == &second && last.context == 2) || last.callback == nullptr);
}

}  // namespace
}  // namespace korvane::testing
