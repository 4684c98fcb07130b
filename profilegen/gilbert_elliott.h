// The Gilbert-Elliott loss model: a good and a bad state, each losing a
// packet with a chance of its own, and a move between them after every
// packet. The two-state model of --loss-rate with --burst-length is the case
// in which the bad state loses every packet and the good state none.
#pragma once

#include <string>
#include <string_view>

namespace rtpsim {

struct GilbertElliott {
  double p = 0;         // from good to bad, per packet
  double r = 1;         // from bad to good, per packet
  double lossBad = 1;   // 1 - h: the chance that a packet is lost in the bad state
  double lossGood = 0;  // 1 - k: the chance that a packet is lost in the good state
  double startBad = 0;  // the chance that the first packet finds the bad state
};

// The model of a long-run loss rate P and a mean burst of B packets:
// p = P / (B (1 - P)), r = 1 / B, every packet lost in the bad state and none
// in the good one, starting bad with chance P. P and B as the command line
// accepts them (p at most 1).
GilbertElliott burstLossModel(double lossRate, double burstLength);

// The model of four chances, each from 0 to 1, starting in the long-run
// state distribution: bad with chance p / (p + r), or good when both are 0.
GilbertElliott gilbertElliottModel(double p, double r, double lossBad, double lossGood);

// The long-run share of lost packets.
double longRunLossRate(const GilbertElliott& model);

// Reads "p,r,1-h,1-k": four chances, each a number from 0 to 1 or a
// percentage from 0% to 100% (a number followed by '%'), as the kernel's
// network emulator takes them. Returns an empty string, or what is wrong.
std::string parseGilbertElliott(std::string_view text, GilbertElliott& model);

}  // namespace rtpsim
