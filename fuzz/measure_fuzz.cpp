// Measuring on arbitrary models. The first byte says whether three threads measure runs of
// lines beside the reading one, when its low three bits are all set (one input in eight, as
// threads cost far more than the rest); the rest is the model, read from memory alone, then
// from a file with the threads asked, which read it at offsets.
// Checks, on every input: no crash or overrun; measuring ends done, or stopped by more than it
// holds or more points than it goes through; the box the same with threads as without, to the
// bit; no coordinate that is not a number in it; and the model measured again the same.
#include "measure/measure.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Measures the model with the threads given beside the reading one, from memory or from a
// file, which the threads read themselves at their offsets.
MeasureStatus measure(std::string &model, unsigned threads, bool from_file, Box *box) {
    std::FILE *stream = nullptr;
    if (from_file) {
        stream = std::tmpfile();
        check(stream != nullptr &&
              std::fwrite(model.data(), 1, model.size(), stream) == model.size() &&
              std::fflush(stream) == 0);
        std::rewind(stream);
    } else {
        stream = fmemopen(model.data(), model.size(), "r");
        check(stream != nullptr);
    }
    MeasureStatus status = measure_model(stream, box, threads);
    std::fclose(stream);
    return status;
}

bool same_box(const Box &a, const Box &b) {
    return std::memcmp(a.low, b.low, sizeof a.low) == 0 &&
           std::memcmp(a.high, b.high, sizeof a.high) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    unsigned threads = (data[0] & 7U) == 7U ? 3 : 0;
    std::string model(reinterpret_cast<const char *>(data) + 1, size - 1);
    Box alone;
    MeasureStatus status = measure(model, 0, false, &alone);
    check(status == MeasureStatus::MEASURED || status == MeasureStatus::TOO_INVOLVED ||
          status == MeasureStatus::TOO_MANY_POINTS);
    for (int axis = 0; axis < 3; axis++) {
        check(!std::isnan(alone.low[axis]) && !std::isnan(alone.high[axis]));
    }
    Box again;
    check(measure(model, threads, true, &again) == status);
    check(status != MeasureStatus::MEASURED || same_box(alone, again));
    return 0;
}
