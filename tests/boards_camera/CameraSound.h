// What the camera tests hear in a recording: its sound decoded, and the
// pitch of a tone in it.
#pragma once

#include <string>
#include <vector>

namespace talvane::boardtest {

// The first channel of the recording's first audio stream, as floats in
// -1..1, and its sample rate. False when there is none or it cannot be
// decoded.
bool ReadSound(const std::string& path, std::vector<float>& samples, int& rate);

// The frequency in Hz of the tone in each `windowSeconds` of `samples`
// (from its zero crossings); windows quieter than 1/100 of full scale are
// left out.
std::vector<double> ToneFrequencies(const std::vector<float>& samples, int rate, double windowSeconds);

}  // namespace talvane::boardtest
