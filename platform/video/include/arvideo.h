/* SPDX-License-Identifier: MIT */
// Camera video library of back-end 1: one stream per process, no handle.
// Calls may come from any thread; a second open while the stream is open fails.
// Frames come 4 bytes a pixel in blue, green, red, unused order, row after row.
#ifndef VEXA_ARVIDEO_H
#define VEXA_ARVIDEO_H

typedef unsigned char ARUint8;

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the stream described by the configuration file; negative when it cannot be opened. */
int arVideoOpen(const char* config);
/* Opens a recording or an image sequence by name, without a configuration file: as a configuration
 * whose source is that name, with the width, height, flip_v and loop given. */
int arVideoOpenSource(const char* source, int width, int height, int flipVertical, int loop);
/* Fills the frame size; negative when no stream is open. */
int arVideoInqSize(int* width, int* height);
int arVideoCapStart(void);
/* The newest frame's buffer, valid until arVideoCapNext; null when no new frame is ready. */
ARUint8* arVideoGetImage(void);
/* Hands the buffer back so that the next frame can come. */
int arVideoCapNext(void);
int arVideoCapStop(void);
int arVideoClose(void);

#ifdef __cplusplus
}
#endif
#endif
