// Which tier of kernels runs: chosen once per process, from what the build
// has, what the processor runs and what VEXA_KERNELS asks for.
#include "kernels.h"

#include <opencv2/core/utility.hpp>

#include <cstdlib>
#include <cstring>

namespace vexa::kernels {

#ifdef VEXA_AVX2_KERNELS
// Defined in the file built for AVX2; only its address is taken here.
extern const Table avx2Table;
#endif

namespace {

constexpr int kTierCount = sizeof kTiers / sizeof kTiers[0];

// The tier of index i (in kTiers) when built in and run by this processor.
const Table* runnable(int i) {
    if (i == 0) return &plainTable();
#ifdef VEXA_AVX2_KERNELS
    // OpenCV's check also honours OPENCV_CPU_DISABLE=AVX2.
    if (i == 1 && cv::checkHardwareSupport(CV_CPU_AVX2)) return &avx2Table;
#endif
    return nullptr;
}

// The highest index VEXA_KERNELS allows.
int allowed() {
    static const int highest = [] {
        const char* asked = std::getenv("VEXA_KERNELS");
        if (asked)
            for (int i = 0; i < kTierCount; ++i)
                if (std::strcmp(asked, kTiers[i]) == 0) return i;
        return kTierCount - 1;
    }();
    return highest;
}

}  // namespace

const Table* tier(const char* name) {
    for (int i = 0; i <= allowed(); ++i)
        if (std::strcmp(name, kTiers[i]) == 0) return runnable(i);
    return nullptr;
}

const Table& chosen() {
    static const Table& best = []() -> const Table& {
        for (int i = allowed(); i > 0; --i)
            if (const Table* table = runnable(i)) return *table;
        return plainTable();
    }();
    return best;
}

}  // namespace vexa::kernels
