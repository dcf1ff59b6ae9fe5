// Plain file operations with the system's result codes.
//
// Every call returns 0 (or a count, size or position) on success and one of
// the codes below on failure. Names are 8-bit and passed to the kernel as
// they are. Share modes and byte-range locks follow the rules the database
// and the self-update rely on: an open is refused with -32 when its access
// clashes with what another open allows (or the other way round), and a
// byte-range lock is refused with -33 when it overlaps a lock that any other
// open, or an earlier lock of this same open, holds incompatibly.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Result codes of the file layer (callers and trace texts use the numbers).
enum : int {
  FILE_ERROR = -1,               // any failure the system gives no code for
  FILE_NOT_FOUND = -2,           // ENOENT
  FILE_PATH_NOT_FOUND = -3,      // ENOTDIR
  FILE_ACCESS_DENIED = -5,       // EACCES, EPERM, EISDIR, EROFS
  FILE_SHARING_VIOLATION = -32,  // the share mode of another open refuses this one
  FILE_LOCK_VIOLATION = -33,     // a byte-range lock is held incompatibly
  FILE_EXISTS = -80,             // create-new of an existing file
  FILE_DISK_FULL = -112,         // ENOSPC, EDQUOT
  FILE_INVALID_NAME = -123,      // empty name or a name with a NUL byte
  FILE_NOT_LOCKED = -158,        // unlock of a range this open has not locked
  FILE_ALREADY_EXISTS = -183,    // rename onto an existing name, mkdir of an existing folder
};

// Access bits of an open.
enum : unsigned { FILE_READ = 1, FILE_WRITE = 2 };
// Share bits: what other opens of the same file may do while this one lives.
enum : unsigned { FILE_SHARE_NONE = 0, FILE_SHARE_READ_ACCESS = 1, FILE_SHARE_WRITE_ACCESS = 2 };

// What an open does about an existing or missing file.
enum class file_disposition {
  open_existing,  // fails with -2 when missing
  create_always,  // creates, or empties an existing file once the share check passed
  open_always,    // opens, creating an empty file when missing
  create_new,     // fails with -80 when it exists
};

// Seek origins.
enum class file_origin { begin = 0, current = 1, end = 2 };

struct file_lock_table;  // this open's byte-range locks (files.cpp)

// An open file; closing happens when it goes out of scope. Move-only.
struct os_file {
  int fd = -1;
  std::unique_ptr<file_lock_table> locks;

  os_file();
  ~os_file();
  os_file(os_file&& other) noexcept;
  os_file& operator=(os_file&& other) noexcept;
  os_file(const os_file&) = delete;
  os_file& operator=(const os_file&) = delete;
  bool is_open() const { return fd >= 0; }
};

// Maps an errno value to the file layer's codes (ENOENT -2, ENOTDIR -3, EACCES/EPERM -5, others
// -1).
int file_code_from_errno(int err);

// Opens name with the given access, share bits and disposition into out (closing what out held).
int file_open(std::string_view name, unsigned access, unsigned share, file_disposition how,
              os_file& out);
// Opens an existing file for reading, others may read too.
int file_open_read(std::string_view name, os_file& out);
// Opens an existing file for reading and writing with the given share bits.
int file_open_read_write(std::string_view name, unsigned share, os_file& out);
// Creates or replaces a file for reading and writing with the given share bits.
int file_create(std::string_view name, unsigned share, os_file& out);

// Reads up to buf.size() bytes at the file position; returns the count (short only at the end).
int64_t file_read(os_file& f, std::span<uint8_t> buf);
// Writes all of data at the file position; returns the count written (short only on failure
// injection).
int64_t file_write(os_file& f, std::span<const uint8_t> data);
// Reads up to buf.size() bytes at offset without moving the file position; returns the count.
int64_t file_read_at(os_file& f, uint64_t offset, std::span<uint8_t> buf);
// Writes all of data at offset without moving the file position; returns the count.
int64_t file_write_at(os_file& f, uint64_t offset, std::span<const uint8_t> data);
// Moves the file position; returns the new position.
int64_t file_seek(os_file& f, int64_t offset, file_origin origin);
// Returns the file's size in bytes.
int64_t file_size(os_file& f);
// Sets the file's size, cutting it or extending it with zeros.
int file_set_size(os_file& f, uint64_t size);
// Extends the file to at least size bytes with the disk space reserved (-112 when the disk is
// full).
int file_extend(os_file& f, uint64_t size);
// Writes the file's data and size through to the disk (fsync).
int file_flush(os_file& f);
// The same for the data and what reading it back needs (the size), not the times (fdatasync).
int file_flush_data(os_file& f);
// Closes the file now, releasing its locks; returns the close result.
int file_close(os_file& f);

// Locks [offset, offset+length) shared or exclusive; try_only gives -33 at once instead of waiting.
int file_lock(os_file& f, uint64_t offset, uint64_t length, bool exclusive, bool try_only);
// Releases a lock taken with exactly this offset and length (-158 when there is none).
int file_unlock(os_file& f, uint64_t offset, uint64_t length);

// Deletes a file.
int file_delete(std::string_view name);
// Renames a file; fails with -183 when the new name exists.
int file_rename(std::string_view from, std::string_view to);
// Renames a file, atomically replacing any file of the new name.
int file_replace(std::string_view from, std::string_view to);
// Creates a folder (mode 0755); -183 when it exists.
int file_create_directory(std::string_view name);
// Stores in free_bytes the space available to this user on the disk holding path.
int file_free_disk_space(std::string_view path, uint64_t& free_bytes);
// Converts a UTF-16 file name to the 8-bit form the kernel takes (UTF-8; lone surrogates become
// U+FFFD).
std::string file_name_from_utf16(std::u16string_view name);

// Failure injection for tests: process-wide countdowns, one per kind.
enum class file_fault {
  short_write,  // the write writes half its bytes and returns that count
  read_error,   // the read fails with -1 and reads nothing
  flush_error,  // the flush fails with -1
};
// Makes the n-th call of that kind from now fail (1 = the next call); 0 cancels.
void file_inject_fault(file_fault kind, int nth);
// Cancels every pending injected failure.
void file_clear_faults();

// Replaces name's contents with data in one step: a temporary file beside it (given mode), flushed,
// then renamed over it.
int file_write_replace(std::string_view name, std::span<const uint8_t> data, unsigned mode);
// Creates a folder and any missing parents with the given mode; 0 when it exists afterwards.
int file_create_directories(std::string_view name, unsigned mode);
