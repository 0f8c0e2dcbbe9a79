// SPDX-License-Identifier: MIT
// Whole sequences of export calls with arbitrary arguments on one tracker
// whose camera yields frames made from the input.
#include "FakeCamera.h"
#include "FuzzSupport.h"
#include "vexa.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>

using vexa::fuzz::Input;

namespace {

// Size, colours and up to five rectangles all come from the input. Rectangles may start as far as
// 9 pixels outside the left or top edge and run past the others, which leaves the clipping to
// OpenCV.
cv::Mat frameFrom(Input& in) {
    const int width = in.within(1, 96);
    const int height = in.within(1, 72);
    // A pick of 255 makes within(1, 96) give 0, so max lifts each side back to 1 and the frame is
    // never empty.
    cv::Mat frame(std::max(height, 1), std::max(width, 1), CV_8UC3, cv::Scalar(in.byte(), in.byte(), in.byte()));
    const int blobs = in.byte() % 6;
    for (int i = 0; i < blobs; ++i) {
        const cv::Point corner(in.within(-8, width), in.within(-8, height));
        const cv::Size size(in.within(0, 40), in.within(0, 40));
        const int thickness = in.byte() % 2 ? -1 : in.within(1, 6);
        cv::rectangle(frame, cv::Rect(corner, size), cv::Scalar(in.byte(), in.byte(), in.byte()), thickness);
    }
    return frame;
}

// Mostly the sizes games use; now and then one side anywhere up to the limit
// and just past it (the other side stays small, so that a run stays quick),
// or a garbage size such as an uninitialised variable gives.
cv::Size workingSizeFrom(Input& in) {
    switch (in.byte() % 16) {
        case 0: return {in.within(0, vexa::kLargestSide + 1), in.within(-2, 8)};
        case 1: return {in.within(-2, 8), in.within(0, vexa::kLargestSide + 1)};
        case 2: {
            static const int garbage[] = {INT_MIN, -1, vexa::kLargestSide + 1, 65536, 1431655766, INT_MAX};
            const int width = garbage[in.byte() % 6];
            return {width, garbage[in.byte() % 6]};
        }
        default: {
            // The width runs from -3 to 401, since within can step one past each end. Bytes 1 and
            // 0, for example, give 256 % 403 = 256, less 2, so 254.
            const int width = in.within(-2, 400);
            return {width, in.within(-2, 300)};
        }
    }
}

// A 16-bit value mostly, now and then one at either end of the int range.
int coordinateFrom(Input& in) {
    const uint8_t pick = in.byte();
    if (pick < 240) return in.word();
    // Picks 240 to 255 index this table by remainder: 240 gives INT_MIN and 244 gives INT_MAX. The
    // values near the ends reach arithmetic that overflows only once a small offset is added or
    // taken away.
    static const int extremes[] = {INT_MIN, INT_MIN + 9, INT_MIN + 10, INT_MAX - 10, INT_MAX};
    return extremes[pick % 5];
}

// A slot or picture kind: mostly near the valid range, now and then anywhere in the int range.
int selectorFrom(Input& in) {
    const uint8_t pick = in.byte();
    if (pick < 240) return in.within(-1, 5);
    static const int extremes[] = {INT_MIN, -2, 6, 65536, INT_MAX};
    return extremes[pick % 5];
}

// What a player might name as back-end 1's source, the null pointer included.
const char* sourceFrom(Input& in) {
    // LLVMFuzzerInitialize creates the frames folder, its numbered pictures and params.txt, so
    // those entries name things that exist, while missing.mp4 is not made there. A byte whose
    // remainder by 8 is 7 gives the null pointer.
    static const char* const sources[] = {"frames/%04d.png", "frames/0001.png", "",           "missing.mp4",
                                          "frames",          "frames/%d%d.png", "params.txt", nullptr};
    return sources[in.byte() % (sizeof sources / sizeof *sources)];
}

// The names are relative, so they resolve inside the work folder, and a file that one step writes
// can be read by a later step or a later input. The result is never null; case 25 adds that choice
// itself.
const char* pathFrom(Input& in) {
    static const char* const paths[] = {"slot0.xml",           "slot1.xml", "params.txt", "frame.png",
                                        "missing/nowhere.xml", "",          "frame.bmp"};
    return paths[in.byte() % (sizeof paths / sizeof *paths)];
}

}  // namespace

// libFuzzer calls this once, before the first input. workFolder comes first because it also
// changes the current directory, where the relative names below must land.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vexa::fuzz::workFolder();
    vexa::fuzz::writeBytes("params.txt", "1 2 3 4 5 6\n7 8 9 10 11 12\n");
    // Back-end 1 plays a short looping sequence rather than probing for a camera.
    std::filesystem::create_directory("frames");
    for (int i = 0; i < 3; ++i)
        cv::imwrite(cv::format("frames/%04d.png", i), cv::Mat(24, 32, CV_8UC3, cv::Scalar(40 * i, 200, 255 - 60 * i)));
    vexa::fuzz::writeBytes("WDM_camera_flipV.xml",
                           "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                           "<source>\"frames/%04d.png\"</source>\n<loop>1</loop>\n"
                           "</opencv_storage>\n");
    return 0;
}

// Plays the input as a small program: one byte picks a call and the bytes after it give the
// arguments. No result is compared with an expected value, so a fault shows as a crash, a hang or
// a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    auto feed = std::make_shared<vexa::test::FakeFeed>();
    vexa::Tracker tracker(vexa::test::fakeCamera(feed));
    // The handle is the address of a local object that its own scope destroys, so no call that
    // deletes the tracker may join the switch.
    VexaHandle handle = reinterpret_cast<VexaHandle>(&tracker);
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;

    // The loop ends when the input is used up, since byte() would then keep giving 0 and repeat
    // case 0. Arguments may still run out in the middle of a step and read as zeros.
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        // The divisor must match the cases, 0 to 28: a byte of 59 gives 59 % 29 = 1 and queues a
        // frame. Changing it gives saved inputs another meaning.
        switch (in.byte() % 29) {
            case 0: VexaInitializeWebcam(handle, in.within(-1, 2), in.byte() % 2, in.byte() % 2); break;
            case 1: feed->frames.push_back(frameFrom(in)); break;
            case 2: {
                const cv::Size size = workingSizeFrom(in);
                VexaCaptureFrame(handle, size.width, size.height);
                break;
            }
            case 3: VexaGetFrameSize(handle, &a, &b); break;
            case 4: {
                IplImage* image = VexaGetPicture(handle, in.within(-1, 5), in.within(-1, 4));
                if (image) VexaConvertBGRToRGB(handle, image);
                break;
            }
            case 5: {
                HBITMAP bitmap = VexaGetWindowsPicture(handle, in.within(-1, 5), in.within(-1, 4));
                // The bitmap belongs to the caller; without this each one handed out would leak.
                if (bitmap) DeleteObject(bitmap);
                break;
            }
            case 6: VexaSaveImageToFile(handle, pathFrom(in), in.within(-1, 2)); break;
            case 7: VexaManipulateImage(handle, in.within(0, 18)); break;
            case 8: VexaResetCapture(handle); break;
            case 9: VexaGetColorPosition(handle, in.within(-1, 4), &a, &b); break;
            case 10:
                VexaCalculateColorBackground(handle, pathFrom(in), in.within(-1, 4), in.word(), in.word(), in.word(),
                                             in.word(), in.within(-2, 260), in.within(-2, 260));
                break;
            case 11: VexaSetNoiseThreshold(handle, in.word()); break;
            case 12: {
                const int x = coordinateFrom(in);
                const int y = coordinateFrom(in);
                VexaCreateHistogram(handle, x, y, in.within(-1, 4));
                break;
            }
            case 13: VexaSaveHistFile(handle, pathFrom(in), in.within(-1, 4)); break;
            case 14: VexaGetPixelsNoZero(handle, in.word(), in.word(), in.word(), in.word()); break;
            case 15: VexaCalculateMovement(handle); break;
            case 16: VexaSetMoveThreshold(handle, in.word()); break;
            case 17:
                VexaPaintLines(handle, in.within(0, 3), in.within(0, 3), in.word(), in.word(), in.word(), in.word());
                break;
            case 18: VexaWriteNumbers(handle, in.within(-1, 5)); break;
            case 19: VexaDrawCircle(handle, in.word(), in.word()); break;
            case 20:
                VexaWritePoints(handle, in.word(), in.word(), in.word(), in.word(), in.word(), in.word(), in.word(),
                                in.word());
                break;
            case 21:
                VexaSaveParameters(handle, pathFrom(in), in.within(-1, 4), in.word(), in.word(), in.word(), in.word(),
                                   in.word(), in.word());
                break;
            case 22: VexaGetParameters(handle, pathFrom(in), in.within(-1, 4), &a, &b, &c, &d, &e, &f); break;
            case 23: VexaFreeWebcam(handle); break;
            case 24: {
                int x = 0, y = 0, width = 0, height = 0;
                // An even byte passes null for the width, so the call also meets an absent output
                // pointer.
                VexaGetColorRectangle(handle, selectorFrom(in), &x, &y, in.byte() % 2 ? &width : nullptr, &height);
                break;
            }
            case 25: {
                const int x = coordinateFrom(in);
                const int y = coordinateFrom(in);
                VexaCalibrateColor(handle, in.byte() % 8 ? pathFrom(in) : nullptr, selectorFrom(in), x, y);
                break;
            }
            case 26: VexaSetTrackingMarks(handle, coordinateFrom(in)); break;
            case 27: {
                const char* source = sourceFrom(in);
                // Three picks in four stay near a small size, -2 to 81 wide; the fourth may be any
                // 16-bit value or an extreme of int.
                const int width = in.byte() % 4 ? in.within(-1, 80) : coordinateFrom(in);
                const int height = in.byte() % 4 ? in.within(-1, 60) : coordinateFrom(in);
                VexaOpenVideo(handle, source, width, height, in.byte() % 8 ? in.within(0, 3) : coordinateFrom(in));
                break;
            }
            case 28: {
                unsigned char* pixels = nullptr;
                int width = 0, height = 0, stride = 0, channels = 0;
                // A picture handed out is read whole, as a player would.
                if (VexaGetPixels(handle, selectorFrom(in), selectorFrom(in), &pixels, &width, &height, &stride,
                                  &channels) == 0) {
                    unsigned sum = 0;
                    // Rows are stride bytes apart, but only width * channels bytes of each are
                    // read. Widening y first keeps the product from being computed in int.
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width * channels; ++x) sum += pixels[static_cast<size_t>(y) * stride + x];
                    // Using the sum keeps the compiler from dropping the reads, and the write
                    // tries that the pixels can be changed. Once the input has run out, byte()
                    // gives 0 and the write is made.
                    if (in.byte() == 0) pixels[0] = static_cast<unsigned char>(sum);
                }
                break;
            }
        }
    }
    // The video stream is one per process: release it for the next input.
    VexaFreeWebcam(handle);
    return 0;
}
