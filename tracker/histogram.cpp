#include "Tracker.h"

namespace vexa {

int Tracker::CreateHistogram(int, int, int) { return -1; }
void Tracker::SaveHistFile(const char*, int) {}
void Tracker::SetUpColorSlot(int) {}
void Tracker::LoadSlotHistogram(const char*, int) {}
Image& Tracker::DrawHistogram(const cv::Mat&, Image& picture, int) { return picture; }
cv::Scalar Tracker::HueToColor(float) { return {}; }

}  // namespace vexa
