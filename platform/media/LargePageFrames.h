#pragma once
// Decoded pictures in whole 2 MiB pages (PixelMemory) for a decoder whose first frames are all
// its work, such as a check that a video plays. FFmpeg's own frame pool zero-fills every buffer
// it makes; on fresh pages that touches each 4 KiB page of a full-HD frame in turn, which under
// virtualisation costs more than decoding the frame. Freshly mapped pages are zero already (a
// damaged stream's unwritten parts show black, never an earlier picture) and fault in once per
// 2 MiB.

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvane::platform::media {

// Makes the decoder, before it is opened, take its frames from large pages where it can; frames
// too small to fill a large page, and decoders that allocate their own, keep FFmpeg's pool.
void useLargePageFrames(AVCodecContext& context);

}  // namespace orvane::platform::media
