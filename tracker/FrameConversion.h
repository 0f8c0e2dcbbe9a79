// SPDX-License-Identifier: MIT
#pragma once

#include "Image.h"
#include "kernels.h"

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <vector>

namespace vexa {

// Bins of a hue histogram over OpenCV's hue scale 0..180.
constexpr int kBins = 16;

// Every 8-bit value once, as a 1 x 256 picture.
const cv::Mat& everyByte();
// The bin of each hue value plus one, 0 for none; from OpenCV's own back
// projection of every 8-bit value, so it bins exactly as cv::calcBackProject
// and cv::calcHist do.
const std::array<unsigned char, 256>& binPlusOneOfHue();

// The working frame's conversion and everything derived from it: HSV and its
// three planes, the grey motion takes, the scene's hue counts for one set of
// bounds and each pixel's bin under them, and, for a frame the player holds,
// the frame as it was converted.
//
// Its one rule of staleness: whatever writes the working frame says so through
// written() (or marked() for the library's own red mark) before anything reads
// the conversion again. What the player writes through a frame it holds is
// found by comparing the frame with its converted copy, so it needs no call.
class FrameConversion {
public:
    // The shared colour set's images, all at the working frame's size.
    struct Planes {
        Image* hsv = nullptr;  // the three planes merged, made only when asked for (hsv())
        Image* hue = nullptr;
        Image* saturation = nullptr;
        Image* value = nullptr;
        Image* grey = nullptr;
        Image* kept = nullptr;  // each pixel's bin under the counted bounds, 255 outside them
    };

    // While known: per bin plus one (0: hues past the last bin), the pixels of
    // the conversion inside low..high (bounds included) on every channel.
    struct HueCounts {
        int bins[kBins + 1] = {};
        int low[3] = {}, high[3] = {};
        bool known = false;
        // Planes::kept holds the bins (only with known, for bounds that keep every hue past the last bin out).
        bool keptKnown = false;
        // bins not counted yet: they are Planes::kept's (only with keptKnown),
        // counted when first read, as most frames never read them.
        bool owed = false;
        // 1 when an HSV pixel lies inside the counted bounds on every channel.
        int in(int h, int s, int v) const {
            return h >= low[0] && h <= high[0] && s >= low[1] && s <= high[1] && v >= low[2] && v <= high[2];
        }
        bool counts(const int lowBounds[3], const int highBounds[3]) const;
    };

    // Copies of the frame are kept among `images`, which lives as long as this.
    explicit FrameConversion(std::vector<std::unique_ptr<Image>>& images) : images_(images) {}
    FrameConversion(const FrameConversion&) = delete;
    FrameConversion& operator=(const FrameConversion&) = delete;

    void useKernels(const kernels::Table& table) { kernels_ = &table; }
    // A new shared set (or none after a reset): nothing converted yet.
    void attach(const Planes& planes);
    const Planes& planes() const { return planes_; }

    // The working frame is about to be written anywhere (callers say so
    // before the first byte changes).
    void written() {
        payOwed();
        current_ = false;
    }
    // The library is about to draw its red mark round `box` into the working frame.
    void marked(const cv::Rect& box);

    // `copy` is owed `frame`'s bytes as they are now (both of one size): they
    // are copied in before the frame is next written (written()) or when
    // payOwed() asks; marked() keeps only the pixels under the mark until then.
    // A frame the player holds may change without a call, so it is never owed from.
    void owe(Image& copy, const Image& frame);
    void payOwed();
    // Both pictures are about to be written afresh: nothing is owed.
    void forgetOwed() {
        owedTo_ = nullptr;
        forgetPatches();
    }

    // Whether a capture converts `frame` row by row as it writes it: once the
    // shared set is made at its size (and, for a frame the player holds, its copy).
    bool convertsRows(const Image& frame) const;
    // Capture: begin() before the first row of `frame`, row(y) after each row is
    // written, done() after the last; without begin, done() only marks the frame written.
    void begin(Image& frame);
    void row(int y);
    void done();
    // Whether the tier writes a row of the frame from 4-byte pixels and converts
    // it in one step; then, in place of the row's writing and row(y), rowFromFour.
    bool convertsFourRows() const { return kernels_->hsvRowFromFour != nullptr; }
    void rowFromFour(const unsigned char* bgra, int y);

    // Brings the conversion up to date with `frame`, the working frame.
    void update(Image& frame);
    // The frame's grey with everything written since put in, when the
    // conversion made it and is the frame's; null otherwise.
    const cv::Mat* grey(Image& frame);
    // The same grey handed over as an image, `spare` (of the same size) taking
    // its place: the conversion has no grey then until it converts again. Null
    // where grey(frame) is.
    Image* takeGrey(Image& frame, Image* spare);
    HueCounts& counts() { return counts_; }
    // The scene histogram's counts: the conversion's counts as a tracking
    // call's pass left them (takeScene), or none (clearScene). They stay as
    // taken while the frame changes after, and are counted only when read.
    void takeScene();
    void clearScene();
    const int* sceneBins();
    // The planes as they are, merged into one HSV picture (nothing in a frame's
    // tracking reads it, so it is made only here).
    const cv::Mat& hsv();

private:
    bool upToDate(const Image& frame) const;
    void convertWhole(Image& frame);
    // The frame as converted, for a frame the player holds; made at its size.
    void prepareCopy(const Image& frame);
    void takeWrites(Image& frame);
    void reconvertPixels(Image& frame, int y, int from, int to);
    void markIntoHsv(const Image& frame, const cv::Rect& box);
    // Columns from..to-1 of row y, where the mark made them pure red.
    void redIntoRow(const Image& frame, int y, int from, int to);
    // Keeps for the owed copy the frame's pixels a mark round `box` may change;
    // false (nothing kept) when the copy had better be paid in whole.
    bool keepUnderMark(const cv::Rect& box);
    void forgetPatches();
    // A kept bin changes, the scene's owed counts staying as they were.
    void setKept(uchar& at, uchar bin);
    void settleScene();

    std::vector<std::unique_ptr<Image>>& images_;
    const kernels::Table* kernels_ = &kernels::chosen();
    Planes planes_;
    HueCounts counts_;
    struct SceneCounts {
        int bins[kBins] = {};
        // While owed, the bins are Planes::kept's less drift, what changed
        // in kept since they were taken.
        bool owed = false;
        int drift[kBins] = {};
    } scene_;
    bool current_ = false;    // the planes hold the working frame's conversion but for what takeWrites finds
    bool greyMade_ = false;   // the conversion made planes_.grey too
    bool hsvMerged_ = false;  // planes_.hsv holds the planes as they are
    cv::Rect pendingMark_;    // the library's last mark, put in at the next reading
    bool markPending_ = false;
    Image* rowsOf_ = nullptr;  // the frame a capture converts row by row
    Image* copy_ = nullptr;    // the frame as converted, when the player holds it
    bool copyKept_ = false;    // copy_ holds the bytes the planes were made from
    bool keepRows_ = false;    // the conversion under way copies each row it converts
    Image* owedTo_ = nullptr;  // the picture owed the working frame's bytes (owe())
    const Image* owedFrom_ = nullptr;
    // Where the library's marks have drawn over the owed bytes since, in the
    // order kept, and those bytes, each area's rows one after another.
    std::vector<cv::Rect> patches_;
    std::vector<unsigned char> patchBytes_;
};

}  // namespace vexa
