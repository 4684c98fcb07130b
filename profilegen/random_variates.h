// Random numbers that depend on the seed alone. The engine's sequence is
// fixed by the C++ standard; the library's distributions are not (each
// implementation maps the engine's output in its own way), so the mapping to
// uniform, normal and Pareto variates is done here, with exactly rounded
// arithmetic and a few library functions (sqrt, log, cbrt) that libraries
// compute to within an ulp.
#pragma once

#include <cstdint>
#include <random>

namespace rtpsim {

// An engine for one independent stream of the seed: std::mt19937_64 started
// from std::seed_seq over the seed's two 32-bit halves and the stream number
// (both fixed by the standard), so that one model's draws do not shift
// another's.
std::mt19937_64 makeRandomStream(std::uint64_t seed, std::uint32_t stream);

// Uniform on [0, 1): the top 53 bits of one draw, times 2^-53.
double uniform01(std::mt19937_64& engine);

// Standard normal (mean 0, standard deviation 1), by the polar method; the
// second variate of each accepted pair is dropped so that a value depends on
// nothing but the draws it takes.
double standardNormal(std::mt19937_64& engine);

// Pareto of shape 3 and scale 1, by inverse transform: 1 or more, mean 3/2,
// standard deviation sqrt(3)/2.
double pareto3(std::mt19937_64& engine);

}  // namespace rtpsim
