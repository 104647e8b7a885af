#include "morvex/tools/relay/dump.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include "base/format/format.h"
#include "base/objstream/objstream.h"
#include "base/objstream/visited_list.h"

namespace morvex::tools::relay {

namespace dump_detail {

base::Error SysError(std::string_view what, const std::string& path) {
  return base::Errorf("%w: %s %s: %s", ErrDump, what, path, std::strerror(errno));
}

// Writes all of `bytes` to `fd`.
base::Error WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return base::Error();
}

// Compresses what the encoder streams into it (quality 6, default window)
// and hands the compressed pieces on as they come.
class BrotliSink final : public base::ByteSink {
 public:
  using Out = std::function<base::Error(std::string_view)>;
  explicit BrotliSink(Out out)
      : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)), out_(std::move(out)) {
    if (state_ != nullptr) {
      BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, kDumpQuality);
      BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, BROTLI_DEFAULT_WINDOW);
      BrotliEncoderSetParameter(state_, BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
    }
  }
  ~BrotliSink() override {
    if (state_ != nullptr) BrotliEncoderDestroyInstance(state_);
  }
  BrotliSink(const BrotliSink&) = delete;
  BrotliSink& operator=(const BrotliSink&) = delete;

  base::Result<void> Write(std::string_view bytes) override {
    return Run(bytes, BROTLI_OPERATION_PROCESS);
  }
  // Ends the stream.
  base::Result<void> Finish() { return Run({}, BROTLI_OPERATION_FINISH); }

 private:
  base::Result<void> Run(std::string_view bytes, BrotliEncoderOperation op) {
    if (state_ == nullptr) return base::Errorf("%w: brotli encoder", ErrDump);
    size_t available_in = bytes.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(bytes.data());
    while (true) {
      size_t available_out = 0;
      if (!BrotliEncoderCompressStream(state_, op, &available_in, &next_in, &available_out, nullptr,
                                       nullptr)) {
        return base::Errorf("%w: brotli compression failed", ErrDump);
      }
      while (BrotliEncoderHasMoreOutput(state_)) {
        size_t size = 0;
        const uint8_t* out = BrotliEncoderTakeOutput(state_, &size);
        if (base::Error err = out_(std::string_view(reinterpret_cast<const char*>(out), size))) {
          return err;
        }
      }
      if (op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(state_) : available_in == 0) {
        return base::Ok();
      }
    }
  }

  BrotliEncoderState* state_;
  Out out_;
};

// Encodes the records into a new Brotli stream handed piece by piece to
// `out`. On one thread: a compressor on a task of its own measured no
// faster, on a quiet machine or a loaded one.
base::Result<void> StreamDump(const std::vector<std::shared_ptr<const Exportable>>& records,
                              BrotliSink::Out out) {
  BrotliSink sink(std::move(out));
  base::ObjEncoder encoder;
  TRY(encoder.EncodeTo(records, sink, kDumpPieceBytes));
  return sink.Finish();
}

// A dump's decompressed bytes. Brotli keeps what it decompresses in its
// window until that is taken, so a dump that fits in the window is read
// where Brotli left it, without a copy; a larger one is copied out piece by
// piece into memory that realloc grows (without zeroing it first, and for
// large sizes without copying).
class PlainBytes {
 public:
  PlainBytes() = default;
  PlainBytes(const PlainBytes&) = delete;
  PlainBytes& operator=(const PlainBytes&) = delete;
  ~PlainBytes() {
    std::free(copy_);
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }

  // Decompresses `compressed` whole, within the limits.
  base::Result<void> Decompress(std::string_view compressed);
  // Valid while this lives.
  std::string_view Bytes() const { return bytes_; }

 private:
  base::Result<void> Keep(const uint8_t* piece, size_t size, size_t compressed_size);

  BrotliDecoderState* state_ = nullptr;  // its window holds bytes_ when read in place
  char* copy_ = nullptr;
  size_t size_ = 0;  // of copy_
  size_t capacity_ = 0;
  std::string_view bytes_;
};

}  // namespace dump_detail

std::string DumpStem(std::string_view base, std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  return std::string(base) + "-" + stamp;
}

base::Result<std::string> EncodeDump(
    const std::vector<std::shared_ptr<const Exportable>>& records) {
  std::string out;
  TRY(dump_detail::StreamDump(records, [&](std::string_view piece) {
    out.append(piece);
    return base::Error();
  }));
  return out;
}

namespace dump_detail {

// The first room for a dump too large to read in Brotli's window, as a
// multiple of its compressed size: dumps of like transitions compress about
// 20 to 1, and growing the buffer copies what it holds. Never more than
// kMaxPlainGuessBytes at first: room untouched costs little, but a broken
// file must not make us ask for much more than it holds.
constexpr size_t kPlainGuessRatio = 32;
constexpr size_t kMaxPlainGuessBytes = 64u << 20;

base::Result<void> PlainBytes::Decompress(std::string_view compressed) {
  if (compressed.size() > kMaxDumpCompressedBytes) {
    return base::Errorf("%w: more than %d compressed bytes", ErrDump, kMaxDumpCompressedBytes);
  }
  state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state_ == nullptr) return base::Errorf("%w: brotli decoder", ErrDump);
  size_t available_in = compressed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t total = 0;
  while (true) {
    // With no room of ours, Brotli decompresses into its window and stops
    // when that is to be taken (full, or the stream done).
    size_t available_out = 0;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state_, &available_in, &next_in,
                                                               &available_out, nullptr, nullptr);
    bool took = false;
    while (BrotliDecoderHasMoreOutput(state_)) {
      size_t size = 0;
      const uint8_t* piece = BrotliDecoderTakeOutput(state_, &size);
      if (size > kMaxDumpBytes - total) {
        return base::Errorf("%w: more than %d decompressed bytes", ErrDump, kMaxDumpBytes);
      }
      total += size;
      took = true;
      // All of it in one piece: Brotli touches its window no more.
      if (size_ == 0 && BrotliDecoderIsFinished(state_)) {
        bytes_ = std::string_view(reinterpret_cast<const char*>(piece), size);
        return base::Ok();
      }
      TRY(Keep(piece, size, compressed.size()));
    }
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    // Asking for room with nothing to take, it would ask again forever.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || !took) {
      return base::Errorf("%w: broken or truncated brotli stream", ErrDump);
    }
  }
  bytes_ = std::string_view(copy_, size_);
  return base::Ok();
}

base::Result<void> PlainBytes::Keep(const uint8_t* piece, size_t size, size_t compressed_size) {
  if (size > capacity_ - size_) {
    size_t wanted = capacity_ == 0 ? std::clamp<size_t>(compressed_size * kPlainGuessRatio,
                                                        64u << 10, kMaxPlainGuessBytes)
                                   : std::min(capacity_ * 2, kMaxDumpBytes);
    wanted = std::max(wanted, size_ + size);
    void* grown = std::realloc(copy_, wanted);
    if (grown == nullptr) {
      return base::Errorf("%w: out of memory for %d decompressed bytes", ErrDump, wanted);
    }
    copy_ = static_cast<char*>(grown);
    capacity_ = wanted;
  }
  std::memcpy(copy_ + size_, piece, size);
  size_ += size;
  return base::Ok();
}

// The bytes of a dump file, within the limit.
base::Result<std::string> ReadCompressed(const std::string& path) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return base::Errorf("%w: %s: %s", ErrDump, path, ec.message());
  if (size > kMaxDumpCompressedBytes) {
    return base::Errorf("%w: %s: more than %d bytes", ErrDump, path, kMaxDumpCompressedBytes);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path);
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

base::ObjDecoder PlainDecoder(const PlainBytes& plain) {
  return base::ObjDecoder(plain.Bytes(), std::max<size_t>(plain.Bytes().size(), 1), kMaxDumpBytes);
}

// The reader's view of a machine in a dump: its transitions visited.
struct VisitedMachine {
  telemetry::dbg::DbgMsgStruct MsgStruct;
  base::ObjVisitedList<telemetry::dbg::DbgMsgTx> MsgTxs;
  std::vector<std::string> Markers;
  std::string Version;

  LARIMO_RECORD(VisitedMachine, "server.Exportable", LARIMO_FIELD(MsgStruct), LARIMO_FIELD(MsgTxs),
                LARIMO_FIELD(Markers), LARIMO_FIELD(Version))
};

}  // namespace dump_detail

base::Result<std::vector<Exportable>> DecodeDump(std::string_view compressed) {
  dump_detail::PlainBytes plain;
  TRY(plain.Decompress(compressed));
  base::ObjDecoder decoder = dump_detail::PlainDecoder(plain);
  std::vector<Exportable> records;
  base::Result<void> decoded = decoder.Decode(records);
  if (!decoded.ok()) return base::Errorf("%w: %w", ErrDump, decoded.error());
  if (records.size() > kMaxDumpRecords) {
    return base::Errorf("%w: more than %d records", ErrDump, kMaxDumpRecords);
  }
  size_t transitions = 0;
  for (const Exportable& record : records) transitions += record.MsgTxs.size();
  if (transitions > kMaxDumpTransitions) {
    return base::Errorf("%w: more than %d transitions", ErrDump, kMaxDumpTransitions);
  }
  return records;
}

base::Result<std::vector<Exportable>> ReadDump(const std::string& path) {
  return DecodeDump(TRY(dump_detail::ReadCompressed(path)));
}

base::Result<void> VisitDump(std::string_view compressed, const DumpVisitor& visitor) {
  dump_detail::PlainBytes plain;
  TRY(plain.Decompress(compressed));
  base::ObjDecoder decoder = dump_detail::PlainDecoder(plain);
  base::ObjVisitedList<dump_detail::VisitedMachine> machines;
  size_t records = 0;
  size_t transitions = 0;
  // The limits hold as the contents come; errors of the visitor pass as
  // they are, the decoder's are dump errors.
  base::Error visitor_err;
  machines.item.MsgTxs.each = [&](telemetry::dbg::DbgMsgTx& tx) -> base::Result<void> {
    if (++transitions > kMaxDumpTransitions) {
      return base::Errorf("%w: more than %d transitions", ErrDump, kMaxDumpTransitions);
    }
    if (!visitor.transition) return base::Ok();
    base::Result<void> handled = visitor.transition(machines.item.MsgStruct, tx);
    if (!handled.ok()) visitor_err = handled.error();
    return handled;
  };
  machines.each = [&](dump_detail::VisitedMachine& machine) -> base::Result<void> {
    if (++records > kMaxDumpRecords) {
      return base::Errorf("%w: more than %d records", ErrDump, kMaxDumpRecords);
    }
    if (!visitor.machine) return base::Ok();
    base::Result<void> handled =
        visitor.machine(DumpMachine{machine.MsgStruct, machine.Markers, machine.Version});
    if (!handled.ok()) visitor_err = handled.error();
    return handled;
  };
  base::Result<void> decoded = decoder.Decode(machines);
  if (decoded.ok()) return base::Ok();
  if (visitor_err || base::Is(decoded.error(), ErrDump)) return decoded.error();
  return base::Errorf("%w: %w", ErrDump, decoded.error());
}

base::Result<void> VisitDumpFile(const std::string& path, const DumpVisitor& visitor) {
  return VisitDump(TRY(dump_detail::ReadCompressed(path)), visitor);
}

base::Result<std::string> WriteDump(const std::string& dir, std::string_view base,
                                    std::chrono::system_clock::time_point time,
                                    const std::vector<std::shared_ptr<const Exportable>>& records) {
  std::string stem = (std::filesystem::path(dir) / DumpStem(base, time)).string();
  // A temporary name, created exclusively: a crash leaves only it behind.
  std::string temporary = stem + kDumpExt.data() + ".tmp";
  int fd = -1;
  for (int n = 0; n < kMaxDumpNameSuffix && fd < 0; ++n) {
    if (n > 0) temporary = stem + "." + std::to_string(n) + kDumpExt.data() + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return dump_detail::SysError("create", temporary);
  }
  if (fd < 0) return base::Errorf("%w: no free name for %s", ErrDump, stem);
  // The encoder streams through the compressor into the file.
  base::Result<void> streamed = dump_detail::StreamDump(
      records, [&](std::string_view piece) { return dump_detail::WriteAll(fd, piece, temporary); });
  base::Error err = streamed.ok() ? base::Error() : streamed.error();
  if (!err && ::fsync(fd) != 0) err = dump_detail::SysError("sync", temporary);
  if (::close(fd) != 0 && !err) err = dump_detail::SysError("close", temporary);
  if (err) {
    ::unlink(temporary.c_str());
    return err;
  }
  // The final name, never replacing a file: link fails with EEXIST where
  // rename would overwrite.
  for (int n = 0; n < kMaxDumpNameSuffix; ++n) {
    std::string path = n == 0 ? stem + std::string(kDumpExt)
                              : stem + "-" + std::to_string(n) + std::string(kDumpExt);
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      ::unlink(temporary.c_str());
      return path;
    }
    if (errno != EEXIST) {
      base::Error link_err = dump_detail::SysError("link", path);
      ::unlink(temporary.c_str());
      return link_err;
    }
  }
  ::unlink(temporary.c_str());
  return base::Errorf("%w: no free name for %s", ErrDump, stem);
}

}  // namespace morvex::tools::relay
