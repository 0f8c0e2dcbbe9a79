// SPDX-License-Identifier: MIT
// vexa-follow-check: where a colour really is in each frame of a recording, measured with
// plain OpenCV and without the library's rule, and how well a demo run's reported points
// stayed on it. The reference is the largest blob of the sampled colour in each frame.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Samples a colour around one pixel of the first frame, finds the largest blob of it in each frame
// read, and scores a tracker's CSV positions against that blob. main loads the tracking rows first
// and then pairs row n with frame n, stopping at whichever runs out first. The sampled hue window
// and floors are set once, on frame 0, and stay fixed for the whole run. Errors exit with status 2
// through this function, while a completed comparison returns 0 however poor the score.
[[noreturn]] void fail(const std::string& reason) {
    std::fprintf(stderr, "vexa-follow-check: %s\n", reason.c_str());
    std::exit(2);
}

const char kUsage[] =
    "Usage: vexa-follow-check [--size WxH] [--margin M] [--point corner|centre] [--truth FILE] VIDEO SLOT:X,Y\n"
    "       TRACKING\n"
    "Measures where the colour under working-frame pixel X,Y (from the top-left) of VIDEO's first\n"
    "frame is in every frame (the largest blob of that colour, plain OpenCV) and compares the\n"
    "positions of SLOT in TRACKING (a vexa-demo tracking.csv) with it. --size is the demo's working\n"
    "size (default 320x240); a reported point counts as on the object when it lies inside the\n"
    "blob's bounding box grown by M pixels (default 8). --point centre judges the centre of the\n"
    "reported rectangle (columns SLOT_width and SLOT_height beside SLOT_x and SLOT_y) instead of its\n"
    "corner. --truth writes the reference per frame.\n";

// Hue distance on OpenCV's 0..180 circle.
int hueDistance(int a, int b) {
    // Takes the shorter way round the circle: 175 and 5 differ by 170, and min(170, 10) gives 10.
    const int d = std::abs(a - b) % 180;
    return std::min(d, 180 - d);
}

// The sampled colour: a hue window around the sample's typical hue, and floors at a fraction
// of the sample's own saturation and value, so shadows and pale background stay out.
struct Colour {
    int hue = 0, hueTolerance = 0, minSaturation = 0, minValue = 0;
};

// The square is clipped to the frame: 441 pixels in the open, but only 121 around a corner pixel.
// The point must lie inside the frame, which main checks first.
Colour sampleColour(const cv::Mat& hsv, cv::Point point) {
    const cv::Rect square = cv::Rect(point.x - 10, point.y - 10, 21, 21) & cv::Rect(0, 0, hsv.cols, hsv.rows);
    std::vector<int> hues, saturations, values;
    for (int y = square.y; y < square.br().y; ++y)
        for (int x = square.x; x < square.br().x; ++x) {
            const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
            // Hue means little in nearly grey or very dark pixels, so they get no vote.
            if (p[1] < 30 || p[2] < 10) continue;
            hues.push_back(p[0]);
            saturations.push_back(p[1]);
            values.push_back(p[2]);
        }
    // This also guarantees that the lists are not empty for the indexing further down.
    if (hues.size() < 40) fail("the sample holds no colour (grey, white or black)");
    // The typical hue is the one with the smallest summed distance to the others, which the
    // wrap at red does not upset.
    Colour colour;
    // -1 marks that no sum has been taken yet, and a tie keeps the lower hue. For the hues 178,
    // 179, 1 and 2 the sum at 0 is 2+1+1+2 = 6, the smallest, so 0 wins where a plain average
    // would give 90.
    long best = -1;
    for (int h = 0; h < 180; ++h) {
        long sum = 0;
        for (int s : hues) sum += hueDistance(h, s);
        if (best < 0 || sum < best) best = sum, colour.hue = h;
    }
    std::vector<int> spread;
    for (int h : hues) spread.push_back(hueDistance(h, colour.hue));
    std::sort(spread.begin(), spread.end());
    // Takes the distance at the nine-tenths position, so a few stray pixels do not widen the
    // window. With 441 hues that is index 396; a distance of 8 there gives a tolerance of 11,
    // while 2 gives 5, which is raised to 6.
    colour.hueTolerance = std::max(6, spread[spread.size() * 9 / 10] + 3);
    // The vector is taken by value because nth_element reorders it. For an even count this yields
    // the upper of the two middle values.
    auto median = [](std::vector<int> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    // Half the median, but at least 30: a median of 200 gives a floor of 100, and one of 50 gives
    // 30 rather than 25.
    colour.minSaturation = std::max(30, median(saturations) / 2);
    colour.minValue = std::max(30, median(values) / 2);
    return colour;
}

// box and area describe the largest blob even when it is too small to count, so check present
// before relying on box.
struct Reference {
    bool present = false;
    cv::Rect box;
    int area = 0;
};

// Builds a mask of the pixels that pass all three limits, closes small gaps, and keeps the
// connected component with the largest area. Areas are measured after closing, so filled gaps
// count towards minimumArea.
Reference largestBlob(const cv::Mat& hsv, const Colour& colour, int minimumArea) {
    cv::Mat mask(hsv.size(), CV_8U);
    for (int y = 0; y < hsv.rows; ++y)
        for (int x = 0; x < hsv.cols; ++x) {
            const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
            mask.at<uchar>(y, x) = hueDistance(p[0], colour.hue) <= colour.hueTolerance &&
                                           p[1] >= colour.minSaturation && p[2] >= colour.minValue
                                       ? 255
                                       : 0;
        }
    // Closing joins an object cut by its own print or by fingers across it.
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, {7, 7}));
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    Reference reference;
    // Label 0 is the background, so the search starts at 1.
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area > reference.area) {
            reference.area = area;
            reference.box = {stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                             stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)};
        }
    }
    reference.present = reference.area >= minimumArea;
    return reference;
}

struct Reported {
    bool found = false;
    cv::Point point;
};

// Finds the slot's columns by header name, so their order and any extra columns do not matter. Row
// n of the result stands for frame n, as main assumes; the CSV's own frame column is not
// consulted.
std::vector<Reported> readTracking(const std::string& path, int slot, bool centre) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header;
    std::stringstream headerStream(line);
    for (std::string field; std::getline(headerStream, field, ',');) header.push_back(field);
    const std::string prefix = "slot" + std::to_string(slot) + "_";
    const auto column = [&](const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), prefix + name);
        if (at == header.end()) fail(path + " has no column " + prefix + name);
        return static_cast<size_t>(at - header.begin());
    };
    const size_t found = column("found"), x = column("x"), y = column("y");
    // Width and height are required only when the centre is judged; otherwise the zeros are
    // placeholders that go unused.
    const size_t width = centre ? column("width") : 0, height = centre ? column("height") : 0;
    std::vector<Reported> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
        // Equal counts keep the column indexes valid for this row.
        if (fields.size() != header.size()) fail(path + ": a row of another width");
        cv::Point point(std::atoi(fields[x].c_str()), std::atoi(fields[y].c_str()));
        // Integer halves are added to the corner: x 10 with width 15 gives 17.
        if (centre) point += cv::Point(std::atoi(fields[width].c_str()) / 2, std::atoi(fields[height].c_str()) / 2);
        rows.push_back({fields[found] == "1", point});
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    cv::Size size(320, 240);
    int margin = 8;
    std::string truthPath;
    bool centre = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &size.width, &size.height) != 2 || size.width < 16 || size.height < 16)
                fail("bad --size");
        } else if (arg == "--margin" && i + 1 < argc) {
            margin = std::atoi(argv[++i]);
        } else if (arg == "--point" && i + 1 < argc) {
            const std::string which = argv[++i];
            if (which != "corner" && which != "centre") fail("bad --point: want corner or centre");
            centre = which == "centre";
        } else if (arg == "--truth" && i + 1 < argc) {
            truthPath = argv[++i];
        } else {
            // An unknown option, or one given last without its value, also lands here and normally
            // upsets the count of three checked below.
            positional.push_back(arg);
        }
    }
    int slot = 0;
    cv::Point point;
    // For example, 1:160,120 gives slot 1 and the point 160,120 in working-frame pixels.
    if (positional.size() != 3 || std::sscanf(positional[1].c_str(), "%d:%d,%d", &slot, &point.x, &point.y) != 3)
        fail(std::string("want VIDEO SLOT:X,Y TRACKING (try --help)"));
    if (!cv::Rect(0, 0, size.width, size.height).contains(point)) fail("the point lies outside the working frame");

    cv::VideoCapture video(positional[0]);
    if (!video.isOpened()) fail("cannot open " + positional[0]);
    const std::vector<Reported> reported = readTracking(positional[2], slot, centre);
    std::ofstream truth;
    if (!truthPath.empty()) {
        truth.open(truthPath);
        truth << "frame,present,x,y,width,height,area,on_object\n";
    }

    // A blob smaller than this is noise of the colour, not the object.
    const int minimumArea = std::max(20, size.area() / 2000);
    Colour colour;
    int frames = 0, present = 0, found = 0, held = 0, foundOff = 0, jumps = 0;
    cv::Mat picture, working, hsv;
    // The row count is tested before the read, so no frame is decoded without a row to compare it
    // with.
    for (; frames < static_cast<int>(reported.size()) && video.read(picture); ++frames) {
        // The same scaling as the demo's video library, so both see the same pixels.
        cv::resize(picture, working, size, 0, 0, cv::INTER_NEAREST);
        cv::cvtColor(working, hsv, cv::COLOR_BGR2HSV);
        if (frames == 0) {
            colour = sampleColour(hsv, point);
            std::printf("colour: hue %d +- %d, saturation >= %d, value >= %d\n", colour.hue, colour.hueTolerance,
                        colour.minSaturation, colour.minValue);
        }
        const Reference reference = largestBlob(hsv, colour, minimumArea);
        const Reported& r = reported[frames];
        cv::Rect grown = reference.box;
        // contains leaves out the far edge, hence the extra 1. With margin 8, a box at x 100 of
        // width 20 becomes x 92 of width 37, which accepts 92 to 128.
        grown.x -= margin, grown.y -= margin, grown.width += 2 * margin + 1, grown.height += 2 * margin + 1;
        const bool onObject = reference.present && r.found && grown.contains(r.point);
        present += reference.present;
        found += r.found;
        held += onObject;
        // Also counts reports made while no blob was present, so found equals held plus foundOff.
        foundOff += r.found && !onObject;
        // Only neighbouring frames that both report a position are compared, so a reappearance
        // after a gap is not a jump. A step of 12,16 is exactly 20 long and does not count; 12,17
        // does.
        if (frames > 0 && r.found && reported[frames - 1].found) {
            const cv::Point step = r.point - reported[frames - 1].point;
            jumps += std::hypot(step.x, step.y) > 20;
        }
        if (truth.is_open())
            truth << frames << "," << reference.present << "," << reference.box.x << "," << reference.box.y << ","
                  << reference.box.width << "," << reference.box.height << "," << reference.area << "," << onObject
                  << "\n";
    }
    // An empty tracking table ends here too. Past this point frames is at least 1 and can be
    // divided by, while present may still be 0 and is guarded in the call below.
    if (frames == 0) fail("no frame came from " + positional[0]);
    std::printf(
        "frames %d, object present in %d; slot %d found in %d (%.1f%%), on the object in %d of %d "
        "(%.1f%%), found off it in %d; jumps over 20 px: %d\n",
        frames, present, slot, found, 100.0 * found / frames, held, present, present ? 100.0 * held / present : 0.0,
        foundOff, jumps);
    return 0;
}
