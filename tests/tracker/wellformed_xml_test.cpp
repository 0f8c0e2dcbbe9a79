// SPDX-License-Identifier: MIT
#include "WellFormedXml.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using vexa::isWellFormedXml;

// Feeds XML texts to isWellFormedXml and checks its yes or no. The first test takes a document
// straight from OpenCV's writer, so the check cannot refuse what the library itself saves; the
// table after it holds hand-written texts, most of them broken in one place.
TEST(WellFormedXml, FilesOpenCvWritesAreAccepted) {
    cv::Mat bins(16, 1, CV_32F, cv::Scalar(400));
    cv::FileStorage written(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    written << "hist" << bins;
    written << "source"
            << "frames/%04d.png"
            << "loop" << 1;
    // The value holds quotes, angle brackets, an ampersand, a tab and a line break, so the writer
    // has to escape much of it.
    written << "name"
            << "Marta's \"ball\" <&> at 50%\tand\na line";
    const std::string text = written.releaseAndGetString();
    EXPECT_TRUE(isWellFormedXml(text)) << text;
}

// The text is a std::string and not a char pointer because one case holds a NUL byte.
struct XmlCase {
    const char* name;
    std::string text;
    bool accepted;
};

class WellFormedXmlCases : public testing::TestWithParam<XmlCase> {};

TEST_P(WellFormedXmlCases, Decides) {
    EXPECT_EQ(isWellFormedXml(GetParam().text), GetParam().accepted) << GetParam().name;
}

// Also the source of the two cut cases. The first 60 characters end inside the type_id attribute;
// the first 110 end just after <data> and its newline, with three elements still open.
const std::string kHistogram =
    "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-matrix\">\n<sizes>\n16</sizes>\n"
    "<dt>f</dt>\n<data>\n0\n400\n</data></hist>\n</opencv_storage>";

// The check is stricter than XML itself: a bare > in text and a DOCTYPE are refused here.
// Hexadecimal references need a small x, and the first list of references holds &#X41;. &#x10FFFF;
// is the last Unicode code point, &#x110000; one past it. The NUL case passes its length, 9,
// because a plain literal would stop at "<a>1".
INSTANTIATE_TEST_SUITE_P(
    Documents, WellFormedXmlCases,
    testing::Values(XmlCase{"histogram file", kHistogram, true},
                    XmlCase{"CR LF line ends", "<?xml version=\"1.0\"?>\r\n<a>\r\n1 2</a>\r\n", true},
                    XmlCase{"comment and entity", "<!-- c --><a x='1' y=\"&amp;\">&lt;</a>", true},
                    XmlCase{"empty element", "<a><b/></a>", true},
                    XmlCase{"character references", "<a x='&#39;'>&#x27;&#X41;&#9;&#x10FFFF;</a>", false},
                    XmlCase{"character references as OpenCV writes them",
                            "<a x='&#39;'>&#x27;&#x09;&#65;&#x10FFFF;</a>", true},
                    XmlCase{"character zero", "<a>&#0;</a>", false},
                    XmlCase{"character reference past Unicode", "<a>&#x110000;</a>", false},
                    XmlCase{"character reference without digits", "<a>&#x;</a>", false},
                    XmlCase{"character reference without end", "<a>&#39</a>", false},
                    XmlCase{"byte order mark", "\xEF\xBB\xBF<a>1</a>", true}, XmlCase{"empty", "", false},
                    XmlCase{"text only", "hello", false}, XmlCase{"cut in a tag", kHistogram.substr(0, 60), false},
                    XmlCase{"cut in data", kHistogram.substr(0, 110), false},
                    XmlCase{"declaration again inside", "<a>3<?xml version=\"1.0\"?></a>", false},
                    XmlCase{"NUL byte", std::string("<a>1\0</a>", 9), false},
                    XmlCase{"control byte", "<a>\x01</a>", false}, XmlCase{"mismatched end", "<a><b></a></b>", false},
                    XmlCase{"two roots", "<a/><b/>", false}, XmlCase{"unquoted attribute", "<a x=1></a>", false},
                    XmlCase{"stray angle", "<a>1 > 2</a>", false}, XmlCase{"bare ampersand", "<a>&</a>", false},
                    XmlCase{"doctype", "<!DOCTYPE a><a/>", false},
                    XmlCase{"too deep",
                            std::string(40 * 3, 'x')
                                .replace(0, 120,
                                         [] {
                                             std::string s;
                                             // Forty opening and forty closing tags match, so
                                             // depth alone is the reason for refusal. The 120
                                             // placeholder characters are replaced whole.
                                             for (int i = 0; i < 40; ++i) s += "<a>";
                                             for (int i = 0; i < 40; ++i) s += "</a>";
                                             return s;
                                         }()),
                            false}),
    [](const testing::TestParamInfo<XmlCase>& info) {
        // gtest takes only letters, digits and underscores in a test name: "CR LF line ends"
        // becomes CR_LF_line_ends. Names that differ only in punctuation would clash.
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });
