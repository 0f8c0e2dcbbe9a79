// SPDX-License-Identifier: MIT
#pragma once

#include "../common/AsOrdinaryUser.h"
#include "../common/ScratchPath.h"

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace vexa::test {

// A frame whose every pixel differs, so any misplaced pixel shows.
inline cv::Mat gradientFrame(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(x), static_cast<uchar>(y), static_cast<uchar>((x * 7 + y * 13) & 0xff));
    return frame;
}

// The pixels behind an image header handed to the player.
inline cv::Mat viewOf(const IplImage* image) {
    return cv::Mat(image->height, image->width, CV_8UC(image->nChannels), image->imageData, image->widthStep);
}

inline bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

// Text as the library writes it on this system: stdio's text mode ends lines with CR LF on Windows.
inline std::string platformText(const std::string& text) {
#ifdef _WIN32
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) out += '\r';
        out += text[at];
    }
    return out;
#else
    return text;
#endif
}

// A histogram file as the library writes it, with these sixteen bin values.
inline std::string histogramFileWithValues(const std::array<int, 16>& values) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-matrix\">\n<sizes>\n16</sizes>\n"
        "<dt>f</dt>\n<data>\n";
    for (int value : values) text += std::to_string(value) + "\n";
    return platformText(text + "</data></hist>\n</opencv_storage>");
}

// The same with "400" on the given bins and "0" on the others.
inline std::string histogramFile(const std::set<int>& marked) {
    std::array<int, 16> values{};
    for (int bin = 0; bin < 16; ++bin) values[bin] = marked.count(bin) ? 400 : 0;
    return histogramFileWithValues(values);
}

// A fresh folder that the test works in; the previous working folder comes back after.
class ScratchFolder {
public:
    ScratchFolder() : previous_(std::filesystem::current_path()) {
        path_ = makeUniqueFolder(std::filesystem::temp_directory_path(), "vexa-test-");
        std::filesystem::current_path(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace vexa::test
