// A directory of scratch files, removed with everything in it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/quarn-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~ScratchDir() {
    if (path_ == "/tmp") return;
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
    }
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Writes `contents` to the file `name`; its path.
  std::string write(const std::string &name, const std::string &contents) const {
    std::string p = file(name);
    FILE *f = fopen(p.c_str(), "wb");
    if (f != nullptr) {
      fwrite(contents.data(), 1, contents.size(), f);
      fclose(f);
    }
    return p;
  }
  // The whole of a file; empty when it cannot be read.
  static std::string slurp(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
  }

 private:
  std::string path_;
};
