#include "core/base/directories.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace tunelo::base {
namespace {

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The parent part as os.path.split() gives it ("" when there is none), and whether the last
// component is "." (which needs no mkdir of its own).
std::string parent_of(const std::string& path, bool& last_is_dot) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') // "a/b/" names the directory "a/b"
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    std::string tail = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    last_is_dot = tail == ".";
    if (slash == std::string::npos || tail.empty()) return "";
    std::string head = trimmed.substr(0, slash + 1);
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    return head;
}

} // namespace

bool path_exists(const std::string& path) {
    struct stat st;
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw FsError(EINVAL, path);
    bool last_is_dot = false;
    std::string head = parent_of(path, last_is_dot);
    if (!head.empty() && !path_exists(head)) {
        try {
            make_dirs(head);
        } catch (const FsError& e) {
            if (e.code().value() != EEXIST) throw; // another thread made it meanwhile: fine
        }
        if (last_is_dot) return;
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        int error_number = errno;
        if (!is_directory(path)) throw FsError(error_number, path);
    }
}

} // namespace tunelo::base
