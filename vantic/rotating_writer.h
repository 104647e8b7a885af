#pragma once
// A log file that rotates by size: when a write would take the file past
// `max_size_bytes`, the file is moved to a backup named after the rotation
// time in UTC ("agent-2026-12-17T09-05-03.250.jsonl"), the backup is
// compressed with gzip (".gz" appended), and a new file is started. At most
// `max_backups` backups stay, none older than `max_age`.
//
//   auto writer = TRY(vantic::RotatingWriter::Open(dir + "/logs/rimo.jsonl", {}));
//   TRY(writer->Write("{\"msg\":\"hi\"}\n"));
//
// The file and its backups are private to the user (0600) and a missing
// directory is created private too (0700): logs hold prompts and replies.
//
// Lock: mu_ is held for a whole write, rotation and compression included,
// so lines never interleave and a line never straddles two files.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace vantic {

struct RotatingWriterOptions {
  size_t max_size_bytes = 1 << 20;
  int max_backups = 5;
  std::chrono::hours max_age{300 * 24};
  bool compress = true;
};

class RotatingWriter {
 public:
  static base::Result<std::unique_ptr<RotatingWriter>> Open(std::string path,
                                                            RotatingWriterOptions options = {});
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends the bytes in one write; a line longer than the size limit still
  // goes whole into a file of its own.
  base::Result<void> Write(std::string_view bytes);
  // Backups present now, oldest first (file names only).
  std::vector<std::string> Backups() const;
  const std::string& Path() const { return path_; }

 private:
  RotatingWriter(std::string path, RotatingWriterOptions options);
  base::Result<void> OpenFile();  // needs mu_
  base::Result<void> Rotate();    // needs mu_
  void Prune();                   // needs mu_

  const std::string path_;
  const RotatingWriterOptions options_;
  std::string dir_, stem_, extension_;
  mutable std::mutex mu_;
  int fd_ = -1;                    // guarded by mu_
  size_t size_ = 0;                // guarded by mu_; bytes in the current file
  std::string last_backup_stamp_;  // guarded by mu_; keeps names unique
  int same_stamp_count_ = 0;       // guarded by mu_
};

// Compresses `from` into `to` (0600) in the gzip format.
base::Result<void> GzipFile(const std::string& from, const std::string& to);

// Creates `dir` and every missing parent with mode 0700 (existing ones are
// left as they are); fails when `dir` exists but is no directory.
base::Result<void> MakePrivateDirs(const std::string& dir);

}  // namespace vantic
