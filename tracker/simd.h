// SPDX-License-Identifier: MIT
#pragma once

// OpenCV's universal intrinsics in their function forms. OpenCV 4.9 added
// v_and, v_ge and the like and 4.11 dropped the operators they replace; for
// older releases the function forms are made here from the operators.
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/version.hpp>

#if CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR < 9
namespace cv {
template <typename V>
inline V v_and(const V& a, const V& b) {
    return a & b;
}
template <typename V>
inline V v_or(const V& a, const V& b) {
    return a | b;
}
template <typename V>
inline V v_eq(const V& a, const V& b) {
    return a == b;
}
template <typename V>
inline V v_ge(const V& a, const V& b) {
    return a >= b;
}
template <typename V>
inline V v_le(const V& a, const V& b) {
    return a <= b;
}
template <typename V>
inline V v_gt(const V& a, const V& b) {
    return a > b;
}
template <typename V>
inline V v_add(const V& a, const V& b) {
    return a + b;
}
template <typename V>
inline V v_sub(const V& a, const V& b) {
    return a - b;
}
}  // namespace cv
#endif
