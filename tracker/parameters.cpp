#include "Tracker.h"

namespace vexa {

int Tracker::SaveParameters(const char*, int, int, int, int, int, int, int) { return -1; }
int Tracker::GetParameters(const char*, int, int*, int*, int*, int*, int*, int*) { return -1; }

}  // namespace vexa
