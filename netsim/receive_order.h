// The receive-order sort: records from sending order into arrival order.
#pragma once

#include <vector>

#include "common/types.h"

namespace rtpsim {

// Stable sort on rcvTime (unsigned) alone: frames of one packet stay
// together and in order, and of two packets that arrive at the same time the
// one sent first stays first.
void sortByReceiveTime(std::vector<RtpFrameRecord>& records);

}  // namespace rtpsim
