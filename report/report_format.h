// The receiver report as text for a reader, or as one JSON object.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/receiver_report.h"

namespace rtpsim::report {

// Several lines, each ending in a newline; the table of intervals only when
// `intervals` is set.
std::string formatTextReport(const ReceiverReport& report, bool intervals = false);

// One JSON object and a newline. Fractional numbers are written in the
// shortest form that reads back as the same double.
std::string formatJsonReport(const ReceiverReport& report);

// `value` with `decimals` places, as the text report and the plot show
// rates and jitter: 7.77, 36.00.
std::string formatFixed(double value, int decimals);

// The shortest decimal form that reads back as the same double, as JSON
// numbers are written: 0.05, 1, 1e-05.
std::string formatShortest(double value);

// The bytes of the UTF-8 character at text[at], or 0 when they are not one
// (so that names can be shown as valid text).
std::size_t utf8Length(std::string_view text, std::size_t at);

// A time in time units (milliseconds) as seconds, in the shortest decimal
// form: 1500 is "1.5".
std::string formatSeconds(std::int64_t milliseconds);

}  // namespace rtpsim::report
