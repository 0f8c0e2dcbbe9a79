// SPDX-License-Identifier: MIT
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc/imgproc_c.h>

namespace vexa::test {

// The motion mask as the old contour calls painted it: the outer outlines of
// a binary picture from a two-level search, each filled with its holes.
inline cv::Mat maskByContours(const cv::Mat& moved) {
    cv::Mat searched = moved.clone();
    IplImage searchedImage = cvIplImage(searched);
    cv::Mat mask = cv::Mat::zeros(moved.size(), CV_8UC1);
    IplImage maskImage = cvIplImage(mask);
    CvMemStorage* storage = cvCreateMemStorage(0);
    CvSeq* contour = nullptr;
    cvFindContours(&searchedImage, storage, &contour, sizeof(CvContour), CV_RETR_CCOMP, CV_CHAIN_APPROX_SIMPLE,
                   cvPoint(0, 0));
    for (; contour; contour = contour->h_next)
        cvDrawContours(&maskImage, contour, cvScalarAll(255), cvScalarAll(255), -1, CV_FILLED, 8, cvPoint(0, 0));
    cvReleaseMemStorage(&storage);
    return mask;
}

}  // namespace vexa::test
