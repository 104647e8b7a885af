/*
 * Moves bytes through one reused buffer, finishing each write before the next read.
 */
#include <algorithm>
#include <string>

#include "base/rpc/conn.h"

namespace base {

Result<uint64_t> CopyStream(Conn& dst, Conn& src, size_t chunk_bytes) {
  // At least one byte, since a read into an empty buffer could pass for the end.
  std::string chunk(std::max<size_t>(chunk_bytes, 1), '\0');
  uint64_t copied = 0;
  while (true) {
    size_t got = TRY(src.Read(chunk.data(), chunk.size()));
    if (got == 0) return copied;
    TRY(dst.Write(std::string_view(chunk.data(), got)));
    copied += got;
  }
}

}  // namespace base
