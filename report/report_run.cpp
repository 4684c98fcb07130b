#include "report/report_run.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "report/delay_plot.h"
#include "report/receiver_report.h"
#include "report/report_format.h"
#include "report/trace_reader.h"

namespace rtpsim::report {

namespace {

// Whether the text reached the file is only known once it is closed.
bool writeWholeFile(const std::string& path, const std::string& text, std::string& message) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    message = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    error = errno;
  }
  if (std::fclose(file) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    message = path + ": cannot write: " + std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace

bool runReport(const ReportSettings& settings, std::FILE* out, std::string& message) {
  std::vector<TraceFrame> frames;
  if (!loadTrace(settings.trace, frames, message)) {
    return false;
  }
  const ReceiverReport report = makeReceiverReport(frames, settings.playoutDelays);
  if (!settings.svg.empty() &&
      !writeWholeFile(settings.svg, renderDelayPlot(frames, report), message)) {
    return false;
  }
  const std::string text = settings.json ? formatJsonReport(report) : formatTextReport(report);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    message = "rtpsim-report: cannot write standard output";
    return false;
  }
  return true;
}

int reportMain(int argc, const char* const* argv) {
  ReportSettings settings;
  std::string message;
  bool ok = false;
  try {
    if (!parseReportCommandLine(argc, argv, settings, message)) {
      message = "rtpsim-report: " + message;
    } else if (settings.help) {
      const std::string usage = reportUsage();
      ok = std::fputs(usage.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
      if (!ok) {
        message = "rtpsim-report: cannot write standard output";
      }
    } else {
      ok = runReport(settings, stdout, message);
    }
  } catch (const std::bad_alloc&) {
    message = "rtpsim-report: out of memory";
  }
  if (!ok) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace rtpsim::report
