#include "Tracker.h"

namespace vexa {

int Tracker::CalculateMovement() { return -1; }
int Tracker::GetPixelsNoZero(int, int, int, int) { return nonZeroCount; }
int Tracker::SetMoveThreshold(int threshold) {
    moveThreshold = threshold;
    return 0;
}
void Tracker::SetUpMotionImages() {}

}  // namespace vexa
