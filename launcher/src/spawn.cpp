#include "spawn.hpp"

#include <spawn.h>
#include <unistd.h>

namespace korvel {
namespace {

// posix_spawn's attributes, destroyed with the object.
class Attributes {
 public:
  Attributes() : error_(posix_spawnattr_init(&attributes_)) {}
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() {
    if (error_ == 0) {
      posix_spawnattr_destroy(&attributes_);
    }
  }
  int error() const { return error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_;
};

// posix_spawn's file actions, destroyed with the object.
class FileActions {
 public:
  FileActions() : error_(posix_spawn_file_actions_init(&actions_)) {}
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (error_ == 0) {
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  int error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_;
};

}  // namespace

int spawnProcess(const std::vector<std::string>& argv, const sigset_t& mask, const SpawnSetup& setup, pid_t& pid) {
  std::vector<std::string> storage(argv);
  std::vector<char*> pointers;
  pointers.reserve(storage.size() + 1);
  for (auto& arg : storage) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);

  FileActions files;
  if (files.error() != 0) {
    return files.error();
  }
  Attributes attributes;
  if (attributes.error() != 0) {
    return attributes.error();
  }
  int flags = POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigmask(attributes.get(), &mask);
  if (setup.defaults != nullptr) {
    posix_spawnattr_setsigdefault(attributes.get(), setup.defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(attributes.get(), static_cast<short>(flags));

  return posix_spawn(&pid, pointers[0], files.get(), attributes.get(), pointers.data(), environ);
}

}  // namespace korvel
