#pragma once
// The eXIf chunk of rendered PNG files: Make "Vela" and Model the diagram
// compiler's version. AddExif checks the whole chunk structure first, then
// replaces an existing eXIf chunk where it stands or inserts one right after
// IHDR; the output size is computed in advance and checked exactly.
//
//   std::string png = TRY(png::AddExif(std::move(encoded), png::Reuse::kNo));
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace vela::png {

// Whether AddExif may build the result in the input's own storage.
enum class Reuse : uint8_t { kNo, kYes };

// Where the chunk goes: start == end is an insertion point, start < end the
// bytes of an existing eXIf chunk.
struct ExifLocation {
  int64_t start = 0;
  int64_t end = 0;
};

// The PNG with its eXIf chunk, modelled with `model` (the version text by
// default). With Reuse::kYes and enough capacity the input's storage is
// returned; otherwise the input is left as it was.
base::Result<std::string> AddExif(std::string png, Reuse reuse);
base::Result<std::string> AddExifWithModel(std::string png, Reuse reuse, std::string_view model);

base::Result<ExifLocation> ExifChunkLocation(std::string_view png);
base::Result<std::string> AddExifAt(std::string png, ExifLocation where, Reuse reuse,
                                    std::string_view model);
// The chunk's data length N for a model text.
base::Result<int64_t> VelaExifDataSize(std::string_view model);
// Writes the whole chunk (12 + N bytes) at `out`; returns the byte after it.
char* WriteVelaExifChunk(char* out, std::string_view model, int64_t data_size);

}  // namespace vela::png
