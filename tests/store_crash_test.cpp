// A crash at any instant of an install leaves a store with a loadable, intact build: killed
// with SIGKILL at points through the download, the assembly and the slot switch, a real child
// process leaves either the old or the new build active, and the next install completes and
// leaves no stray build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "install/slots.h"
#include "install/verify_build.h"
#include "platform/process.h"
#include "tests/store_fixture.h"

namespace vendrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(StoreCrash, a_killed_install_leaves_the_old_or_the_new_build_active_and_intact) {
  auto made = StoreFixture::create();
  ASSERT_TRUE(made) << made.error().text();
  StoreFixture& f = *made;
  const fs::path ca = f.root() / "ca.pem";
  std::ofstream(ca, std::ios::binary) << f.service().client_options().extra_ca_pem;
  auto key = [&] { return f.trust().signing_key_hex; }();

  GameFiles files = {
      {"data/text.txt", text_like(3 * 1024 * 1024, 1)},
      {"data/sub/deep/sounds.bank", incompressible(2 * 1024 * 1024, 2)},
  };
  for (int i = 0; i < 12; ++i)
    files["data/levels/level" + std::to_string(i) + ".bin"] =
        incompressible(300 * 1024 + i, 10 + i);
  auto first = f.publish(files);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(f.install(*first));

  struct Point {
    std::string kill;
    std::uint64_t limit_mib;
  };
  // 2:1 falls into the flush of the assembled files to disk; the switch points spread over
  // loading the new build, replacing installed.json and the collection after it.
  const Point points[] = {
      {"1:0.05", 8},      {"1:0.5", 8},        {"1:0.95", 8},       {"2:0.01", 0},
      {"2:0.5", 0},       {"2:0.99", 0},       {"2:1", 0},          {"3:0.3", 0},
      {"switch:0", 0},    {"switch:200", 0},   {"switch:1000", 0},  {"switch:3000", 0},
      {"switch:6000", 0}, {"switch:10000", 0}, {"switch:20000", 0},
  };
  std::uint32_t seed = 100;
  for (const Point& point : points) {
    SCOPED_TRACE(point.kill);
    auto before = load_installed(f.store(), f.trust());
    ASSERT_TRUE(before) << before.error().text();
    // Every round brings new content, so each install downloads and assembles something.
    files["data/sub/deep/sounds.bank"] = incompressible(6 * 1024 * 1024, ++seed);
    files["data/text.txt"] = text_like(3 * 1024 * 1024, seed);
    auto next = f.publish(files);
    ASSERT_TRUE(next) << next.error().text();

    const std::vector<std::string> arguments = {
        f.store().string(), f.service().host(), ca.string(), key, std::to_string(point.limit_mib),
        point.kill};
    auto child = platform::start_process(VENDREL_STORE_CRASH_CHILD, arguments, f.root());
    ASSERT_TRUE(child) << child.error().text();
    auto exit = child->wait();
    ASSERT_TRUE(exit) << exit.error().text();
#ifdef _WIN32
    const bool killed = exit->code == 0xDEAD;
#else
    const bool killed = exit->way == platform::ProcessExit::Way::signal;
#endif
    if (killed) {
#ifndef _WIN32
      EXPECT_EQ(exit->signal, SIGKILL) << exit->signal_name;
#endif
    } else {
      EXPECT_TRUE(exit->succeeded()) << "the child failed on its own";
    }

    auto after = load_installed(f.store(), f.trust());
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_TRUE(after->release.sequence == before->release.sequence ||
                after->release.sequence == next->sequence)
        << after->release.sequence;
    if (!killed) {
      EXPECT_EQ(after->release.sequence, next->sequence);
    }
    std::printf("kill at %-12s %s, %s build active\n", point.kill.c_str(),
                killed ? "killed" : "finished first",
                after->release.sequence == next->sequence ? "new" : "old");
    JobProgress progress;
    auto intact = verify_build(after->folder, after->game(), progress);
    EXPECT_TRUE(intact) << intact.error().text();

    auto finished = f.install(*next);
    ASSERT_TRUE(finished) << finished.error().text();
    auto slots = load_slots(f.store());
    ASSERT_TRUE(slots) << slots.error().text();
    std::vector<std::string> expected = {slots->active};
    if (slots->previous) expected.push_back(*slots->previous);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(f.build_folders(), expected);
  }
}

}  // namespace
}  // namespace vendrel::testing
