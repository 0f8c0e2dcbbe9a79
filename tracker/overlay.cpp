#include "Tracker.h"

namespace vexa {

void Tracker::PaintLines(int, int, int, int, int, int) {}
void Tracker::WriteNumbers(int) {}
void Tracker::DrawCircle(int, int) {}
void Tracker::WritePoints(int, int, int, int, int, int, int, int) {}

}  // namespace vexa
