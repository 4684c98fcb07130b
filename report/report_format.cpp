#include "report/report_format.h"

#include <charconv>
#include <cstdio>

namespace rtpsim::report {

namespace {

std::string jsonNumber(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string percent(double rate) {
  return fixed(100.0 * rate, 2) + " %";
}

}  // namespace

std::string formatTextReport(const ReceiverReport& r) {
  using std::to_string;
  std::string out;
  out += "frames:      " + to_string(r.framesSent) + " sent, " + to_string(r.framesArrived) +
         " arrived, " + to_string(r.framesLost) + " lost (" + percent(r.frameLossRate) + ")\n";
  out += "packets:     " + to_string(r.packetsSent) + " sent, " + to_string(r.packetsArrived) +
         " arrived, " + to_string(r.packetsLost) + " lost, " + to_string(r.packetsReordered) +
         " reordered\n";
  out += "loss bursts: " + to_string(r.burstCount) + ", longest " + to_string(r.longestBurst) +
         (r.longestBurst == 1 ? " packet\n" : " packets\n");
  for (const auto& [length, count] : r.burstHistogram) {
    out += "  " + to_string(length) + (length == 1 ? " packet:  " : " packets: ") +
           to_string(count) + "\n";
  }
  if (r.delay) {
    const DelayStats& d = *r.delay;
    out += "delay:       min " + to_string(d.min) + ", mean " + fixed(d.mean, 2) + ", p50 " +
           to_string(d.p50) + ", p95 " + to_string(d.p95) + ", p99 " + to_string(d.p99) + ", max " +
           to_string(d.max) + "\n";
  } else {
    out += "delay:       no frame arrived\n";
  }
  out += "jitter:      " + fixed(r.jitter, 2) + "\n";
  out += "late loss (frames lost or later than the playout delay):\n";
  for (const LateLoss& l : r.lateLoss) {
    char line[64];
    std::snprintf(line, sizeof line, "  %10u: %6.2f %%\n", l.playoutDelay, 100.0 * l.lossRate);
    out += line;
  }
  return out;
}

std::string formatJsonReport(const ReceiverReport& r) {
  using std::to_string;
  std::string out = "{\n";
  out += "  \"frames\": {\"sent\": " + to_string(r.framesSent) +
         ", \"arrived\": " + to_string(r.framesArrived) + ", \"lost\": " + to_string(r.framesLost) +
         ", \"lossRate\": " + jsonNumber(r.frameLossRate) + "},\n";
  out += "  \"packets\": {\"sent\": " + to_string(r.packetsSent) +
         ", \"arrived\": " + to_string(r.packetsArrived) +
         ", \"lost\": " + to_string(r.packetsLost) +
         ", \"reordered\": " + to_string(r.packetsReordered) + "},\n";
  out += "  \"lossBursts\": {\"count\": " + to_string(r.burstCount) +
         ", \"longest\": " + to_string(r.longestBurst) + ", \"histogram\": {";
  const char* separator = "";
  for (const auto& [length, count] : r.burstHistogram) {
    out += separator;
    out += "\"" + to_string(length) + "\": " + to_string(count);
    separator = ", ";
  }
  out += "}},\n";
  if (r.delay) {
    const DelayStats& d = *r.delay;
    out += "  \"delay\": {\"min\": " + to_string(d.min) + ", \"mean\": " + jsonNumber(d.mean) +
           ", \"p50\": " + to_string(d.p50) + ", \"p95\": " + to_string(d.p95) +
           ", \"p99\": " + to_string(d.p99) + ", \"max\": " + to_string(d.max) + "},\n";
  } else {
    out +=
        "  \"delay\": {\"min\": null, \"mean\": null, \"p50\": null, \"p95\": null, \"p99\": null, "
        "\"max\": null},\n";
  }
  out += "  \"jitter\": " + jsonNumber(r.jitter) + ",\n";
  out += "  \"lateLoss\": [";
  separator = "\n";
  for (const LateLoss& l : r.lateLoss) {
    out += separator;
    out += "    {\"playoutDelay\": " + to_string(l.playoutDelay) +
           ", \"lossRate\": " + jsonNumber(l.lossRate) + "}";
    separator = ",\n";
  }
  out += r.lateLoss.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

}  // namespace rtpsim::report
