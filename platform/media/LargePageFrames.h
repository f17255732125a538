#pragma once
// Decoded pictures in whole 2 MiB pages (PixelMemory): for a decoder whose first frames are all
// its work, such as a check that a video plays, and for a player's decoder, whose first frames
// are what a new screen waits for. FFmpeg's own frame pool zero-fills every buffer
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
// Every frame is freshly mapped.
void useLargePageFrames(AVCodecContext& context);

// The same for a decoder that plays a stream: its frames' buffers are kept in a pool of the
// decoder's own and reused for its next frames, as FFmpeg's own pool reuses them, so that
// playing costs no mapping per frame. Only the first use of each buffer is freshly mapped (and
// zero); a reused one holds an earlier picture of the same decoder, as with FFmpeg's pool. The
// decoder must be freed by freeDecoder (AvCodec does), which ends the pool with it. Holds the
// decoder's `opaque`; does nothing to a decoder whose `opaque` is taken.
void useLargePageFramePool(AVCodecContext& context);

// Frees a decoder, and the frame pool of useLargePageFramePool if it has one. Frames still out
// keep their buffers until they go.
void freeDecoder(AVCodecContext* context);

}  // namespace orvane::platform::media
