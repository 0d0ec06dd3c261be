#pragma once

#include <cstddef>
#include <cstdint>

// A complete raw deflate stream (its last block marked final, as a one-call
// compressor makes it) turned into a piece that more of the same stream can
// follow: the final block is marked not final and an empty stored block
// brings the stream to a byte boundary, as zlib's sync flush does. Pieces
// made this way from consecutive parts of a file, followed by one complete
// stream of the last part, form one valid deflate stream.
//
// The whole stream is decoded (without producing the data) on the way: it
// must be well formed, no distance may reach before the piece's own data and
// the decoded length must be AOriginal. Anything else returns false and
// leaves the bytes as they were.
//
// ADados holds ATamanho bytes and has room for 5 more; on success ATamanho
// is the new length.
namespace TDeflateContinuavel {
bool Converter(uint8_t *ADados, size_t &ATamanho, uint64_t AOriginal);
// Bytes the conversion may add.
constexpr size_t KAcrescimo = 5;
} // namespace TDeflateContinuavel
