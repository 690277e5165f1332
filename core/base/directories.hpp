// The two file-system steps of the cache stores, as Python's os module does them. Paths are the
// bytes os.fsencode() gives. Plain C++, no GIL needed.
#pragma once

#include <string>
#include <system_error>

namespace tunelo::base {

// A failed file-system call, with the path it was about (Python reports it as an OSError with
// that file name).
class FsError : public std::system_error {
  public:
    FsError(int error_number, std::string path)
        : std::system_error(error_number, std::generic_category(), path), path_(std::move(path)) {}
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// os.makedirs(path, exist_ok=True): creates the directory and any missing parent with the
// default permissions (0777 less the umask). An existing directory is fine; an existing file of
// that name is not. Throws FsError.
void make_dirs(const std::string& path);

// os.path.exists(path): whether anything (a file, a directory, ...) is there.
bool path_exists(const std::string& path);

} // namespace tunelo::base
