// Reading and replacing whole files.
#include "tools/drop/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// What a path is when it is not a regular file, for a message.
std::string NotRegularText(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error, bool pipesToo) {
  // Opened without waiting: a FIFO nobody writes would otherwise hold the open for ever.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  const bool pipe = pipesToo && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
  if (pipe) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // read to the writer's end
  } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "cannot read " + path + ": " + NotRegularText(st.st_mode);
    close(fd);
    return false;
  }
  bytes.clear();
  uint8_t buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
      error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
      close(fd);
      return false;
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  close(fd);
  return true;
}

namespace {

// A fresh file beside `path` under a name nobody can guess, made by us alone (O_EXCL: a
// FIFO, a link or a file planted at the name is never opened); its descriptor, or -1 with
// errno set.
int CreateTemporary(const std::string& path, std::string& tmp) {
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".zephyr-drop.%016llx",
                  static_cast<unsigned long long>(random()));
    tmp = path + suffix;
    const int fd =
        open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes one file's bytes under a temporary name beside it; false with the message.
bool WriteTemporary(const FileImage& file, std::string& tmp, std::string& error) {
  const int fd = CreateTemporary(file.path, tmp);
  if (fd < 0) {
    error = "cannot write " + file.path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  int failure = 0;
  while (done < file.size) {
    const ssize_t n = write(fd, file.data + done, file.size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = "cannot write " + file.path + ": " + std::strerror(failure);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// A path the tool may replace: nothing there yet, or a regular file (a rename over a device,
// a FIFO or a link would replace that node itself).
bool Replaceable(const std::string& path, std::string& error) {
  struct stat st {};
  // For an error other than ENOENT this returns false with `error` unset; WriteWholeFiles then
  // builds the message from errno, so `error` must be empty on entry.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISREG(st.st_mode)) return true;
  error = "cannot replace " + path + ": it is not a regular file";
  return false;
}

}  // namespace

bool WriteWholeFiles(const std::vector<FileImage>& files, std::string& error) {
  for (const FileImage& f : files)
    if (!Replaceable(f.path, error)) {
      if (error.empty()) error = "cannot replace " + f.path + ": " + std::strerror(errno);
      return false;
    }
  std::vector<std::string> temporary;
  for (const FileImage& f : files) {
    std::string tmp;
    if (!WriteTemporary(f, tmp, error)) {
      for (const std::string& t : temporary) unlink(t.c_str());
      return false;
    }
    temporary.push_back(tmp);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (rename(temporary[i].c_str(), files[i].path.c_str()) != 0) {
      error = "cannot replace " + files[i].path + ": " + std::strerror(errno);
      for (size_t k = i; k < files.size(); ++k) unlink(temporary[k].c_str());
      return false;
    }
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
  return WriteWholeFiles({FileImage{path, data, size}}, error);
}
