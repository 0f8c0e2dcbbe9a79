// SPDX-License-Identifier: MIT
// Which tier of kernels runs: chosen once per process, from what the build
// has, what the processor runs and what VEXA_KERNELS asks for.
#include "kernels.h"

#include <opencv2/core/utility.hpp>

#include <cstdlib>
#include <cstring>

namespace vexa::kernels {

#ifdef VEXA_X86_KERNELS
// Defined in the files built for SSE4.1 and AVX2; only their addresses are taken here.
extern const Table sse41Table;
extern const Table avx2Table;
#endif

namespace {

constexpr int kTierCount = sizeof kTiers / sizeof kTiers[0];

// The tier of index i (in kTiers) when built in and run by this processor.
const Table* runnable(int i) {
    if (i == 0) return &plainTable();
#ifdef VEXA_X86_KERNELS
    // OpenCV's checks also honour OPENCV_CPU_DISABLE (AVX2, SSE4_1, ...).
    if (i == 1 && cv::checkHardwareSupport(CV_CPU_SSE4_1) && cv::checkHardwareSupport(CV_CPU_SSSE3)) return &sse41Table;
    if (i == 2 && cv::checkHardwareSupport(CV_CPU_AVX2) && cv::checkHardwareSupport(CV_CPU_POPCNT)) return &avx2Table;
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
