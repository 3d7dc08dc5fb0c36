// Block geometry every store shares.
#pragma once

// Every block starts with a 64-byte room that the worker keeps zero-filled.
constexpr int kBlockHeaderSize = 64;
// The largest block a transfer moves in one piece, and the size of its block buffers.
constexpr int kBlockBufferSize = 524288;
