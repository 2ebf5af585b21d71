#include "transfer/speed_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vendrel {
namespace {

using Clock = SpeedEstimate::Clock;
using std::chrono::milliseconds;

constexpr double mib = 1048576.0;
const Clock::time_point origin = Clock::time_point{} + std::chrono::hours(1);

Clock::time_point at_seconds(double seconds) {
  return origin +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A deterministic jitter in [-share, share] (a linear congruential sequence).
class Jitter {
 public:
  explicit Jitter(double share) : share_(share) {}
  double next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return share_ * (static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2.0 - 1.0);
  }

 private:
  double share_;
  std::uint64_t state_ = 12345;
};

// What a scripted download does: blocks arriving at a true rate that may change, pauses, and a
// window that reads the speed and the time left every frame (60 per second).
struct Script {
  double seconds = 30;
  std::uint64_t total = 0;  // bytes of the whole download
  std::uint64_t block = 65536;
  double jitter = 0;  // share of the block interval
  // The true rate (bytes per second) at a time; 0 while paused or stalled.
  std::function<double(double)> rate;
  // Paused at a time (the estimate is told, as JobProgress tells it).
  std::function<bool(double)> paused = [](double) { return false; };
};

struct Frame {
  double time;
  std::optional<double> speed;
  std::optional<double> left;
  double true_rate;
  double true_left;  // at the true rate from here
  bool paused;
};

std::vector<Frame> play(const Script& script) {
  SpeedEstimate estimate;
  estimate.restart(origin);
  Jitter jitter(script.jitter);
  std::vector<Frame> frames;
  const double frame = 1.0 / 60.0;
  // A block arrives when its last byte has come, a block's time after counting starts.
  double next_block = static_cast<double>(script.block) / script.rate(0);
  std::uint64_t done = 0;
  bool was_paused = false;
  for (int i = 0; i * frame < script.seconds; ++i) {
    const double t = i * frame;
    const bool paused = script.paused(t);
    if (paused && !was_paused) estimate.pause();
    if (!paused && was_paused) estimate.restart(at_seconds(t));
    was_paused = paused;
    const double rate = paused ? 0 : script.rate(t);
    if (rate <= 0) {
      next_block =
          std::max(next_block, t + frame + static_cast<double>(script.block) / script.rate(0));
    } else {
      while (next_block < t + frame && done < script.total) {
        const std::uint64_t block = std::min(script.block, script.total - done);
        done += block;
        estimate.arrived(at_seconds(next_block), block);
        next_block += static_cast<double>(block) / rate * (1.0 + jitter.next());
      }
    }
    const Clock::time_point now = at_seconds(t + frame);
    Frame f{t + frame,
            estimate.speed(now),
            estimate.seconds_left(now, script.total - done),
            rate,
            rate > 0 ? static_cast<double>(script.total - done) / rate : 0,
            paused};
    frames.push_back(f);
  }
  return frames;
}

double constant(double value, double) { return value; }

TEST(SpeedEstimate, shown_speed_stays_within_ten_percent_of_the_true_rate) {
  struct Case {
    std::string name;
    Script script;
    // Frames in [from, to) seconds must show a speed within 10 % of the true rate.
    std::vector<std::pair<double, double>> checked;
  };
  using namespace std::placeholders;
  std::vector<Case> cases;
  cases.push_back({"2 MiB/s in 64 KiB blocks",
                   {30, 200 * 1048576ull, 65536, 0, std::bind(constant, 2 * mib, _1)},
                   {{2, 30}}});
  cases.push_back({"2 MiB/s from four workers whose blocks come unevenly",
                   {30, 200 * 1048576ull, 65536, 0.6, std::bind(constant, 2 * mib, _1)},
                   {{2, 30}}});
  cases.push_back({"whole 256 KiB pieces at 2 MiB/s",
                   {30, 200 * 1048576ull, 262144, 0.3, std::bind(constant, 2 * mib, _1)},
                   {{2.5, 30}}});
  cases.push_back({"a slow link, 16 KiB blocks at 40 KiB/s",
                   {30, 4 * 1048576ull, 16384, 0.3, std::bind(constant, 40 * 1024.0, _1)},
                   {{7, 30}}});
  cases.push_back({"a fast link, 16 KiB blocks at 80 MiB/s",
                   {10, 2000 * 1048576ull, 16384, 0.5, std::bind(constant, 80 * mib, _1)},
                   {{2, 10}}});
  cases.push_back(
      {"the limit rises from 2 to 5 MiB/s at 10 s",
       {25, 300 * 1048576ull, 65536, 0.3, [](double t) { return t < 10 ? 2 * mib : 5 * mib; }},
       {{2, 10}, {10 + 4.5, 25}}});
  Script paused{30, 200 * 1048576ull, 65536, 0.3, std::bind(constant, 2 * mib, _1)};
  paused.paused = [](double t) { return t >= 8 && t < 18; };
  cases.push_back({"paused from 8 s to 18 s", paused, {{2, 8}, {20, 30}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Frame> frames = play(c.script);
    int checked = 0;
    for (const Frame& f : frames) {
      bool in_checked = false;
      for (const auto& [from, to] : c.checked) in_checked |= f.time >= from && f.time < to;
      if (f.paused) {
        EXPECT_FALSE(f.speed.has_value()) << f.time;
        EXPECT_FALSE(f.left.has_value()) << f.time;
      }
      if (!in_checked) continue;
      ++checked;
      ASSERT_TRUE(f.speed.has_value()) << f.time;
      ASSERT_NEAR(*f.speed, f.true_rate, 0.10 * f.true_rate) << f.time;
    }
    EXPECT_GT(checked, 100);
  }
}

TEST(SpeedEstimate, after_a_pause_nothing_shows_until_two_seconds_of_bytes_have_come) {
  using namespace std::placeholders;
  Script script{30, 200 * 1048576ull, 65536, 0.3, std::bind(constant, 2 * mib, _1)};
  script.paused = [](double t) { return t >= 8 && t < 18; };
  for (const Frame& f : play(script)) {
    if (f.time < 2 || (f.time > 8.01 && f.time < 20)) {
      EXPECT_FALSE(f.speed.has_value()) << f.time;
    }
  }
}

TEST(SpeedEstimate, a_stall_brings_the_speed_down_within_the_window) {
  using namespace std::placeholders;
  Script script{20, 200 * 1048576ull, 65536, 0.3, [](double t) { return t < 8 ? 2 * mib : 0.0; }};
  for (const Frame& f : play(script)) {
    if (f.time >= 8 + 4.6) {
      EXPECT_TRUE(!f.speed || *f.speed == 0) << f.time;
      EXPECT_FALSE(f.left.has_value()) << f.time;
    }
  }
}

TEST(SpeedEstimate, time_left_falls_steadily_and_stays_near_the_truth) {
  using namespace std::placeholders;
  struct Case {
    std::string name;
    Script script;
    double from;  // seconds after which the time left is checked
  };
  std::vector<Case> cases;
  // 62 MiB at 2 MiB/s: 31 s in all.
  cases.push_back({"62 MiB at 2 MiB/s, blocks coming unevenly",
                   {31, 62 * 1048576ull, 65536, 0.6, std::bind(constant, 2 * mib, _1)},
                   1});
  cases.push_back({"whole 256 KiB pieces",
                   {31, 62 * 1048576ull, 262144, 0.3, std::bind(constant, 2 * mib, _1)},
                   1.5});
  Script paused{41, 62 * 1048576ull, 65536, 0.6, std::bind(constant, 2 * mib, _1)};
  paused.paused = [](double t) { return t >= 8 && t < 18; };
  cases.push_back({"with a pause", paused, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<double> previous;
    for (const Frame& f : play(c.script)) {
      if (f.paused || !f.left) {
        previous.reset();
        continue;
      }
      if (f.time < c.from || f.true_left < 1) continue;
      // Within 10 % of the truth, or a second where little is left.
      EXPECT_NEAR(*f.left, f.true_left, std::max(0.10 * f.true_left, 1.0)) << f.time;
      if (previous) {
        EXPECT_LE(*f.left, *previous) << f.time;
      }
      previous = f.left;
    }
  }
}

TEST(SpeedEstimate, time_left_follows_a_real_change_at_once) {
  // The limit drops from 4 to 1 MiB/s at 10 s: the time left must not keep counting down at
  // the old pace, it jumps to the new truth within the window.
  Script script{40, 120 * 1048576ull, 65536, 0.3,
                [](double t) { return t < 10 ? 4 * mib : 1 * mib; }};
  for (const Frame& f : play(script)) {
    if (f.time < 10 + 5.5 || f.true_left < 1) continue;
    ASSERT_TRUE(f.left.has_value()) << f.time;
    EXPECT_NEAR(*f.left, f.true_left, std::max(0.15 * f.true_left, 1.0)) << f.time;
  }
}

}  // namespace
}  // namespace vendrel
