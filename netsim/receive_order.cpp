#include "netsim/receive_order.h"

#include <algorithm>

namespace rtpsim {

void sortByReceiveTime(std::vector<RtpFrameRecord>& records) {
  // std::stable_sort takes what scratch memory it can get and falls back to
  // an in-place merge, so it never fails.
  std::stable_sort(
      records.begin(), records.end(),
      [](const RtpFrameRecord& a, const RtpFrameRecord& b) { return a.rcvTime < b.rcvTime; });
}

}  // namespace rtpsim
