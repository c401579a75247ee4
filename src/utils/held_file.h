#pragma once
// A file this process holds open so that no other process can write,
// replace, rename or delete it while it is held: the downloaded package and
// its part files, from their creation until the package has started.
// Whatever checks the package (its digest, its signature) reads it through
// Handle() and so sees the very bytes that will run.
//
// A hold for writing (the download) lets others only read. Starting a
// program needs a hold that lets others read and nobody write, which a write
// hold cannot become without letting go for a moment: ReopenForReading
// does that, and the bytes must be checked again after it.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "utils/handle.h"

namespace Utils {

class HeldFile {
 public:
  enum class Create {
    kKeep,      // open an existing file as it is, or create an empty one
    kTruncate,  // always start empty
  };

  // Holds the file for reading and writing; others may only read it. Null
  // (and error set) when it cannot be opened, e.g. while another process
  // may write it.
  static std::unique_ptr<HeldFile> OpenForWriting(const std::wstring& path, Create mode, DWORD* error = nullptr);
  // Holds an existing file for reading; others may only read it. Fails while
  // anyone else may write it.
  static std::unique_ptr<HeldFile> OpenForReading(const std::wstring& path, DWORD* error = nullptr);
  // Ends a write hold and holds the same path for reading. The file was
  // unheld for a moment: check its bytes after this, not before.
  static std::unique_ptr<HeldFile> ReopenForReading(std::unique_ptr<HeldFile> held, DWORD* error = nullptr);

  // A second handle of the same file for reading only, with its own file
  // position and its own queue of requests, so that a reader does not wait
  // behind the writes of the hold (or another reader) on one handle. It
  // holds nothing: the hold stays with this object. Null (and error set)
  // when it cannot be opened.
  std::unique_ptr<HeldFile> OpenReader(DWORD* error = nullptr) const;

  ~HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  HANDLE Handle() const { return handle_.get(); }
  const std::wstring& Path() const { return path_; }
  bool Writable() const { return writable_; }

  // Size in bytes; -1 when the system cannot tell.
  int64_t Size() const;
  // Appends at the end of the file; false unless every byte was written.
  bool Append(const void* data, size_t size);
  // Appends the bytes of source from offset from to its end, a block at a
  // time; false at the first read or write that fails (GetLastError tells why).
  bool AppendFrom(const HeldFile& source, int64_t from = 0);
  // Cuts the file to size bytes (a write hold).
  bool Truncate(int64_t size);
  // Reads up to size bytes at offset; got receives the count (0 at the end).
  bool ReadAt(int64_t offset, void* data, size_t size, size_t& got) const;
  // Renames the held file to newPath, replacing a file there, and keeps
  // holding it under its new name (a write hold).
  bool MoveTo(const std::wstring& newPath);
  // True when path names this very file (same volume, same file id), so
  // that what is started by path is what is held.
  bool IsAt(const std::wstring& path) const;

  // True when the held file lies inside folder (at any depth), judged by
  // the final paths of both as the system resolves them (links, junctions,
  // short names, "..", letter case), never by the strings.
  bool IsInsideFolder(const std::wstring& folder) const;

  // MD5 of the held bytes as 32 lower-case hex digits, read through the
  // handle from the start; empty when they cannot all be read.
  std::string Md5() const;

 private:
  // Others may only read what is held, whatever the access asked for.
  static std::unique_ptr<HeldFile> Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD* error);
  HeldFile(UniqueFileHandle handle, std::wstring path, bool writable)
      : handle_(std::move(handle)), path_(std::move(path)), writable_(writable) {}

  UniqueFileHandle handle_;
  std::wstring path_;
  bool writable_;
};

}  // namespace Utils
