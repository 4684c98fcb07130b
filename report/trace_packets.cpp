/*
 * Wraps the calendar for callers that want arrivals collected in a vector: its `handOn` callback
 * becomes an append to `ready`, which keeps what it already held.
 */
#include "report/trace_packets.h"

#include "report/trace_packets_internal.h"

namespace rtpsim::report {

ArrivalOrder::ArrivalOrder(bool holdAll)
    : calendar_(std::make_unique<detail::ArrivalCalendar>(holdAll)) {}

// Defined here because unique_ptr needs the complete ArrivalCalendar to delete it.
ArrivalOrder::~ArrivalOrder() = default;

void ArrivalOrder::add(std::uint64_t index, std::int64_t sendTime, bool arrived, std::int32_t delay,
                       std::int32_t transit, std::vector<Arrival>& ready) {
  auto handOn = [&ready](const Arrival& a) { ready.push_back(a); };
  calendar_->add(index, sendTime, arrived, delay, transit, handOn);
}

void ArrivalOrder::finish(std::vector<Arrival>& ready) {
  auto handOn = [&ready](const Arrival& a) { ready.push_back(a); };
  calendar_->finish(handOn);
}

bool ArrivalOrder::broken() const {
  return calendar_->broken;
}

}  // namespace rtpsim::report
