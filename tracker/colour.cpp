#include "Tracker.h"

namespace vexa {

int Tracker::CalculateColorBackground(const char*, int, int, int, int, int, int, int) { return -1; }
int Tracker::GetColorPosition(int slot, int* x, int* y) {
    if (slot < 0 || slot >= kSlots) return -1;
    *x = slotX[slot];
    *y = slotY[slot];
    return slotFound[slot];
}
void Tracker::SetNoiseThreshold(int threshold) { noiseThreshold = threshold; }

}  // namespace vexa
