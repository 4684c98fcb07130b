/*
 * Builds the two-state loss model from a loss rate and mean burst or from four chances, works out
 * its long-run loss rate, and parses the four chances from text.
 */
#include "profilegen/gilbert_elliott.h"

#include "base/number_text.h"

namespace rtpsim {
GilbertElliott burstLossModel(double lossRate, double burstLength) {
  GilbertElliott model;
  // Chosen so that p / (p + r) equals lossRate: 0.1 with bursts of 4 gives p = 0.1 / 3.6, about
  // 0.028, and r = 0.25. A lossRate of 1 would divide by zero.
  model.p = lossRate / (burstLength * (1 - lossRate));
  model.r = 1 / burstLength;
  model.lossBad = 1;
  model.lossGood = 0;
  model.startBad = lossRate;
  return model;
}

GilbertElliott gilbertElliottModel(double p, double r, double lossBad, double lossGood) {
  GilbertElliott model;
  model.p = p;
  model.r = r;
  model.lossBad = lossBad;
  model.lossGood = lossGood;
  model.startBad = p + r > 0 ? p / (p + r) : 0;
  return model;
}

double longRunLossRate(const GilbertElliott& model) {
  // With p and r both 0 the state never changes, so the starting chance holds for good.
  const double bad = model.p + model.r > 0 ? model.p / (model.p + model.r) : model.startBad;
  return bad * model.lossBad + (1 - bad) * model.lossGood;
}

std::string parseGilbertElliott(std::string_view text, GilbertElliott& model) {
  double values[4] = {};
  std::size_t count = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    // Tested before parsing, so that a fifth value is never stored past the end of the array.
    if (count == 4) {
      return "more than four values";
    }
    if (!parseRate(text.substr(0, comma), values[count])) {
      return "value " + std::to_string(count + 1) + " is not a number from 0 to 1 or 0% to 100%";
    }
    ++count;
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  if (count != 4) {
    return "expected four values p,r,1-h,1-k, found " + std::to_string(count);
  }
  model = gilbertElliottModel(values[0], values[1], values[2], values[3]);
  return {};
}

}  // namespace rtpsim
