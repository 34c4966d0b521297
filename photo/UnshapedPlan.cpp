#include "photo/UnshapedPlan.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace krdx {
namespace wlt {
namespace {

struct KeptPlan {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  bool valid = false;
  int levels = 0;
  int rows = 0;
  int cols = 0;
  std::vector<int32_t> pass;
  InversePlan plan;
};

KeptPlan g_kept;

// Holds the kept plan while it lives, when no other thread does.
class KeptPlanLock {
 public:
  KeptPlanLock() : held_(!g_kept.busy.test_and_set(std::memory_order_acquire)) {}
  ~KeptPlanLock() {
    if (held_) g_kept.busy.clear(std::memory_order_release);
  }
  KeptPlanLock(const KeptPlanLock&) = delete;
  KeptPlanLock& operator=(const KeptPlanLock&) = delete;
  bool Held() const { return held_; }

 private:
  const bool held_;
};

}  // namespace

bool TakeUnshapedPlan(int levels, Plane<int32_t>& pass, InversePlan& plan) {
  KeptPlanLock lock;
  if (!lock.Held() || !g_kept.valid || g_kept.levels != levels || g_kept.rows != pass.Rows() ||
      g_kept.cols != pass.Cols()) {
    return false;
  }
  plan = g_kept.plan;
  std::copy(g_kept.pass.begin(), g_kept.pass.end(), pass.Data());
  return true;
}

void KeepUnshapedPlan(int levels, const Plane<int32_t>& pass, const InversePlan& plan) {
  KeptPlanLock lock;
  if (!lock.Held()) return;
  g_kept.valid = false;
  try {
    g_kept.pass.assign(pass.Data(), pass.Data() + static_cast<std::size_t>(pass.Rows()) * pass.Cols());
    g_kept.plan = plan;
  } catch (const std::bad_alloc&) {
    return;  // keeping is only a shortcut for the next decode
  }
  g_kept.levels = levels;
  g_kept.rows = pass.Rows();
  g_kept.cols = pass.Cols();
  g_kept.valid = true;
}

}  // namespace wlt
}  // namespace krdx
