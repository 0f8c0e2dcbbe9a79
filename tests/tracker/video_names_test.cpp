// SPDX-License-Identifier: MIT
// Back-end 1 plays a recording or an image sequence whatever its name holds (apostrophes, percent
// signs, spaces, letters beyond ASCII, XML's special characters), and says why when it cannot.
#include "../common/CaseName.h"
#include "FakeCamera.h"
#include "arvideo.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace vexa;
using namespace vexa::test;
namespace fs = std::filesystem;

namespace {

// Each test puts a source in a scratch folder, names it in a settings file, and opens it through
// Tracker or directly through arVideoOpen. Recordings and pictures are written under a plain name
// and then renamed, so that OpenCV's writers do not meet the special name. Playable sources are
// compared frame by frame up to their end, refused ones by return value and by the reason on
// standard error. The process has one video stream, so a test that opens it must close it before
// the next one runs.
constexpr int kFrames = 3;
const cv::Size kSize(64, 48);

// Frames far apart in every pixel, so that a frame out of order shows even after JPEG.
cv::Mat recordedFrame(int index) {
    // Blue rises and green falls with the index: (40, 200, 90), (110, 140, 90), (180, 80, 90).
    // Green would go below zero at index 4, so a larger kFrames needs other steps.
    cv::Mat frame(kSize, CV_8UC3, cv::Scalar(40 + 70 * index, 200 - 60 * index, 90));
    // The squares start at x = 8, 24 and 40 and are 12 wide, so they do not overlap and the last
    // ends inside the 64 columns.
    cv::rectangle(frame, cv::Rect(8 + 16 * index, 10, 12, 12), cv::Scalar(255, 255, 255), cv::FILLED);
    return frame;
}

// A file name given as UTF-8, as the settings file holds it.
fs::path named(const std::string& utf8) { return fs::u8path(utf8); }

// A small Motion JPEG recording, written by OpenCV's own writer (the one every build has).
void writeRecording(const fs::path& path) {
    const fs::path plain = "writing.avi";
    {
        // The inner block ends the writer's life before the rename: its destructor finishes the
        // file, and Windows will not rename a file that is still open this way.
        cv::VideoWriter writer(plain.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               kSize);
        // An ASSERT_ macro returns from the function it stands in, which is why this helper
        // returns void.
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < kFrames; ++i) writer.write(recordedFrame(i));
    }
    fs::rename(plain, path);
}

// The recording as plain OpenCV decodes it from a name without anything special in it.
std::vector<cv::Mat> decoded(const fs::path& path) {
    // The copy gives the reference decoder a plain name while the bytes stay the same, so a
    // difference in the frames can only come from how the tracker opened or handled them.
    fs::copy_file(path, "reference.avi", fs::copy_options::overwrite_existing);
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture("reference.avi");
    // The same Mat is read into each time, so without clone the stored frames could share one
    // buffer and all show the last picture.
    for (cv::Mat frame; capture.read(frame);) frames.push_back(frame.clone());
    // Closed before the removal, since Windows refuses to delete a file that is held open.
    capture.release();
    fs::remove("reference.avi");
    return frames;
}

// The settings file as OpenCV writes it: the name quoted, with &apos; &quot; &lt; &gt; &amp;.
void writeSettings(const std::string& source) {
    // With MEMORY nothing goes to disk, and the name ".xml" only chooses the format. No loop entry
    // is written, and the playing tests expect the source to end after its last frame.
    cv::FileStorage settings(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    settings << "source" << source;
    writeFile("WDM_camera_flipV.xml", settings.releaseAndGetString());
}

// The name labels the case in the test's own name; the file is what goes on disk and into the
// settings.
struct NameCase {
    const char* name;
    std::string file;  // UTF-8
};

// gtest prints a parameter with this operator; without it a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.name; }

// "score 100%d.avi" is also a valid image sequence pattern, yet a file of that very name exists
// and must play as a recording. In the UTF-8 names a \x escape runs on through every hexadecimal
// digit after it, so a letter from a to f must not follow one directly.
const NameCase kNames[] = {
    {"apostrophe", "Marta's ball.avi"},
    {"percent sign", "clip 50%.avi"},
    {"percent and d", "score 100%d.avi"},
    {"spaces", " two  spaces .avi"},
    {"letters beyond ASCII", "pilota de la Mart\xC3\xA0 i l'\xC3\x80ngel.avi"},
    {"ampersand", "ball & bat.avi"},
    {"folder with apostrophe and percent", "Marta's 100% folder/ball.avi"},
#ifndef _WIN32
    // Windows allows none of these in a name.
    {"quotes and angles", "the \"<ball>\".avi"},
    {"tab", "tab\there.avi"},
#endif
};

// gtest builds a new fixture for each case, so no case finds the files of another.
class RecordingNames : public testing::TestWithParam<NameCase> {
protected:
    ScratchFolder folder;
};

}  // namespace

TEST_P(RecordingNames, PlayFrameForFrameAsPlainOpenCvDecodesThem) {
    const fs::path path = named(GetParam().file);
    // Just the folder case has a parent; for the bare names parent_path is empty and there is
    // nothing to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    writeRecording(path);
    const std::vector<cv::Mat> expected = decoded(path);
    // Fatal, because the loop below indexes expected up to kFrames - 1.
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    writeSettings(GetParam().file);

    Tracker tracker;
    // Standard error is caught around the opening alone: on failure the text explains the
    // assertion, on success it must be empty.
    testing::internal::CaptureStderr();
    const int opened = tracker.InitializeWebcam(1, 0, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(opened, 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(tracker.frameWidth, kSize.width);
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(tracker.CaptureFrame(kSize.width, kSize.height), 1) << "frame " << i;
        // Compared with the decoded copy and not with recordedFrame, because JPEG changes the
        // pixels.
        EXPECT_TRUE(samePixels(tracker.workImage->mat, expected[i])) << "frame " << i;
    }
    EXPECT_EQ(tracker.CaptureFrame(kSize.width, kSize.height), 0) << "the recording has ended";
    // Whatever FreeWebcam prints is caught and dropped, to keep it out of the test's output.
    testing::internal::CaptureStdout();
    tracker.FreeWebcam();
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Names, RecordingNames, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NameCase>& info) { return CaseName(info.param.name); });

namespace {

// The pattern filled in with firstNumber must give first: "frames/%04d.png" with 1 gives
// "frames/0001.png".
struct SequenceCase {
    const char* name;
    std::string pattern;  // as the settings file names it, UTF-8
    std::string first;    // the name of its first picture
    int firstNumber;
};

std::ostream& operator<<(std::ostream& out, const SequenceCase& c) { return out << c.name; }

// Numbering may start at 0 or at 1, and the second entry covers the latter.
const SequenceCase kSequences[] = {
    {"four digits from zero", "frames/%04d.png", "frames/0000.png", 0},
    {"four digits from one", "frames/%04d.png", "frames/0001.png", 1},
    {"no padding", "frames/shot%d.png", "frames/shot0.png", 0},
    {"unsigned", "frames/%03u.png", "frames/000.png", 0},
    {"folder with apostrophe, spaces and more", "Marta's frames \xC3\xA0 l'\xC3\xA9t\xC3\xA9/%04d.png",
     "Marta's frames \xC3\xA0 l'\xC3\xA9t\xC3\xA9/0000.png", 0},
};

class SequenceNames : public testing::TestWithParam<SequenceCase> {
protected:
    ScratchFolder folder;
};

}  // namespace

TEST_P(SequenceNames, KeepPlayingAsImageSequences) {
    const SequenceCase& c = GetParam();
    const fs::path first = named(c.first);
    fs::create_directories(first.parent_path());
    // Only the last part of the pattern is used as a printf format, so the folder's own characters
    // never reach snprintf. Each pattern must hold exactly one integer conversion.
    const std::string pattern = named(c.pattern).filename().string();
    for (int i = 0; i < kFrames; ++i) {
        char picture[64];
        // For firstNumber 1 and "%04d.png" the three pictures become 0001.png, 0002.png and
        // 0003.png.
        std::snprintf(picture, sizeof picture, pattern.c_str(), c.firstNumber + i);
        ASSERT_TRUE(cv::imwrite("picture.png", recordedFrame(i)));
        fs::rename("picture.png", first.parent_path() / picture);
    }
    writeSettings(c.pattern);

    Tracker tracker;
    testing::internal::CaptureStderr();
    const int opened = tracker.InitializeWebcam(1, 0, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(opened, 0) << said;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(tracker.CaptureFrame(kSize.width, kSize.height), 1) << "picture " << i;
        // PNG keeps pixels exactly, so the drawn frame itself is the reference here.
        EXPECT_TRUE(samePixels(tracker.workImage->mat, recordedFrame(i))) << "picture " << i;
    }
    // No picture bears the next number, so the sequence ends.
    EXPECT_EQ(tracker.CaptureFrame(kSize.width, kSize.height), 0);
    testing::internal::CaptureStdout();
    tracker.FreeWebcam();
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Patterns, SequenceNames, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return CaseName(info.param.name); });

// The settings file as a person or another program writes it: every way XML may spell the name.
TEST(VideoSettings, NameSpelledWithEntitiesAndCharacterReferences) {
    ScratchFolder folder;
    writeRecording(named("Marta's ball & bat.avi"));
    // All four spell the same name: &#39; and &#x27; are both the apostrophe (2 * 16 + 7 = 39),
    // &#38; and &#x26; both the ampersand (2 * 16 + 6 = 38). The outer double quotes belong to
    // OpenCV's way of writing strings, not to the name.
    const std::string spellings[] = {
        "\"Marta's ball &amp; bat.avi\"",
        "\"Marta&apos;s ball &amp; bat.avi\"",
        "\"Marta&#39;s ball &#x26; bat.avi\"",
        "\"Marta&#x27;s ball &#38; bat.avi\"",
    };
    for (const std::string& source : spellings) {
        // The apostrophe in the comment and the double quote inside a single-quoted attribute
        // would mislead a reader that pairs quotes without regard to where they stand.
        writeFile("WDM_camera_flipV.xml", "<?xml version='1.0'?>\n<!-- Marta's -->\n<opencv_storage>\n<source>" +
                                              source +
                                              "</source>\n<loop attribute='it\"s'>0</loop>\n</opencv_storage>\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(arVideoOpen("WDM_camera_flipV.xml"), 0) << source;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << source;
        // Closed in every round, since the next arVideoOpen would otherwise be refused as a second
        // stream.
        arVideoClose();
    }
}

namespace {

// make prepares the folder before the opening. It is a plain function pointer, so its lambdas can
// capture nothing.
struct RefusalCase {
    const char* name;
    void (*make)();
    std::string source;
    std::string said;  // the reason on standard error
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

// The expected texts repeat the source unchanged, so a percent sign in a name must not be taken as
// a format. A pattern is refused in two ways: no first picture at all, or a first picture that
// exists but cannot be read.
const RefusalCase kRefusals[] = {
    {"missing file", [] {}, "Marta's ball.avi", "arVideoOpen: no such file: Marta's ball.avi\n"},
    {"missing file with percent", [] {}, "clip 50%.avi", "arVideoOpen: no such file: clip 50%.avi\n"},
    {"pattern without pictures", [] { fs::create_directory("frames"); }, "frames/%04d.png",
     "arVideoOpen: no such file, nor a first picture (frames/0000.png or frames/0001.png) of an image sequence: "
     "frames/%04d.png\n"},
    {"folder", [] { fs::create_directory("Marta's ball.avi"); }, "Marta's ball.avi",
     "arVideoOpen: not a regular file: Marta's ball.avi\n"},
    {"no recording", [] { writeFile("notes 50%.avi", "Marta's notes, not a recording\n"); }, "notes 50%.avi",
     "arVideoOpen: no decoder could open notes 50%.avi\n"},
    {"sequence of no pictures",
     [] {
         fs::create_directory("frames");
         writeFile("frames/0000.png", "not a picture");
     },
     "frames/%04d.png",
     "arVideoOpen: no picture reader could read the first picture of the image sequence frames/%04d.png\n"},
};

#ifndef _WIN32
// Permissions do not bind the superuser: these act as nobody then.
const RefusalCase kPermissionRefusals[] = {
    {"unreadable recording",
     [] {
         writeFile("Marta's ball.avi", "frames");
         chmod("Marta's ball.avi", 0);
     },
     "Marta's ball.avi", "arVideoOpen: not readable: Marta's ball.avi\n"},
    {"folder that may not be searched",
     [] {
         fs::create_directory("locked");
         writeFile("locked/ball.avi", "frames");
         // Mode 0600 leaves out the execute bit, which on a folder is the right to reach what is
         // inside. The file has to be written before that.
         chmod("locked", 0600);
     },
     "locked/ball.avi",
     "arVideoOpen: cannot be looked at (a folder on the way may not be searched): locked/ball.avi\n"},
};
#endif

class VideoRefusals : public testing::TestWithParam<RefusalCase> {
protected:
    ScratchFolder folder;
};

}  // namespace

TEST_P(VideoRefusals, SayWhatWentWrong) {
    const RefusalCase& c = GetParam();
    c.make();
    writeSettings(c.source);
    Tracker tracker;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tracker.InitializeWebcam(1, 0, 0), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library prints nothing here";
    // Only the text from the last "arVideoOpen:" on is compared, so messages that decoders print
    // earlier do not matter. The expected text ends in a newline, so nothing may follow it.
    EXPECT_EQ(said.substr(said.rfind("arVideoOpen:")), c.said);
    EXPECT_EQ(tracker.cameraOpen, 0);
    // A refused opening must leave the stream closed, and closing it again therefore fails.
    EXPECT_EQ(arVideoClose(), -1) << "no stream was left open";
}

INSTANTIATE_TEST_SUITE_P(Sources, VideoRefusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return CaseName(info.param.name); });

#ifndef _WIN32
// A class of its own gives these cases their own test body, while the scratch folder is inherited.
class VideoPermissionRefusals : public VideoRefusals {};

TEST_P(VideoPermissionRefusals, SayWhatWentWrong) {
    const RefusalCase& c = GetParam();
    c.make();
    writeSettings(c.source);
    // Opened to everyone before the user changes, so that the refusal comes from the case's own
    // file or folder and not from the scratch folder around it.
    ASSERT_EQ(chmod(".", 0777), 0);
    // Declared before the tracker, so it is destroyed after it and the tracker lives wholly under
    // the ordinary user.
    AsOrdinaryUser nobody;
    Tracker tracker;
    testing::internal::CaptureStderr();
    EXPECT_EQ(tracker.InitializeWebcam(1, 0, 0), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.substr(said.rfind("arVideoOpen:")), c.said);
}

INSTANTIATE_TEST_SUITE_P(Sources, VideoPermissionRefusals, testing::ValuesIn(kPermissionRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return CaseName(info.param.name); });
#endif

TEST(VideoSettings, SecondOpenSaysTheStreamIsTaken) {
    ScratchFolder folder;
    writeRecording("ball.avi");
    writeSettings("ball.avi");
    Tracker first, second;
    ASSERT_EQ(first.InitializeWebcam(1, 0, 0), 0);
    // Capturing starts after the first opening, so the text can only come from the second tracker.
    testing::internal::CaptureStderr();
    EXPECT_EQ(second.InitializeWebcam(1, 0, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "arVideoOpen: the stream is already open (one per process); close it first\n");
    testing::internal::CaptureStdout();
    first.FreeWebcam();
    testing::internal::GetCapturedStdout();
}
