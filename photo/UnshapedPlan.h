// The pass plane and inverse plan of a photo without a shape, kept from one decode to the
// next: without a shape the mask, and so both, depend on the levels and plane size alone,
// and working them out is about a tenth of such a photo's decode.
#pragma once

#include "photo/InversePlan.h"
#include "photo/Plane.h"

namespace krdx {
namespace wlt {

// True, with pass (already of the plane's size) and plan filled, when the kept ones are
// for this many levels and this plane size; false when there are none, they are for
// another size, or another thread holds them.
bool TakeUnshapedPlan(int levels, Plane<int32_t>& pass, InversePlan& plan);
// Keeps copies of pass and plan for the next decode without a shape (or nothing when
// another thread holds them or there is no memory for the copies).
void KeepUnshapedPlan(int levels, const Plane<int32_t>& pass, const InversePlan& plan);

}  // namespace wlt
}  // namespace krdx
