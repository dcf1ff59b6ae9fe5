// Tells whether an open file was written since a moment we chose, by any
// process (this one included), through inotify on the file's inode. Used to
// keep data read from a file in memory only while nobody wrote to it.
#pragma once

#include "platform/files.h"

class file_write_watch {
 public:
  file_write_watch() = default;
  ~file_write_watch();
  file_write_watch(const file_write_watch&) = delete;
  file_write_watch& operator=(const file_write_watch&) = delete;

  // Starts watching f (once; later calls keep the first watch). False when
  // the system gives no watch; written() is then always true.
  bool watch(const os_file& f);
  // Forgets the writes seen so far: written() is false until the next write.
  void settle();
  // True when the file was written, cut or moved since the last settle().
  bool written();

 private:
  // Reads the pending events; true when there was any.
  bool drain();
  int fd_ = -1;
  bool broken_ = false;
  bool seen_ = true;
};
