#pragma once

// The image the container benchmarks share: a PSP-like disc of the make-up a
// game has, so that every codec meets what it meets on real discs.
//   native code        18%  the machine's own shared libraries (real code)
//   movies, archives   30%  noise (video streams) and zlib-packed text and code
//   PCM audio          12%  stereo 16-bit music with a noise floor
//   bitmaps            14%  textures: 32-bit, 16-bit and 8-bit paletted, smooth and noisy
//   text                8%  /usr/share/doc and man pages, game scripts
//   zeros              12%  padding between files and a dummy file
//   repeats             6%  files stored twice
// The same bytes every run on one machine (the libraries differ between machines).

#include <QByteArray>
#include <QString>

QByteArray makeBenchImage(qint64 megabytes);
// What makeBenchImage puts in, for the benchmarks' headers.
QString benchImageMakeUp();
