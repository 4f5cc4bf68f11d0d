#include "korvel/payload_decode.hpp"

#include "signals_blocked.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace korvel {
namespace {

// One block's output on its way to the consumer.
struct Slot {
  std::deque<DecodedPiece> pieces;
  std::size_t held = 0;
  bool done = false;
  DecodeError error = DecodeError::kNone;
};

// The blocks in hand: block k lives in slot k % slots while it is decoded
// and until the consumer has taken all of it.
class Pipeline {
 public:
  Pipeline(const PayloadIndex& index, char level, const PayloadReader& read, std::size_t window, std::size_t budget)
      : index_(index), level_(level), read_(read), slots_(window), budget_(budget) {}

  // A worker's life: take the next block while the window allows, decode it.
  void work() {
    for (;;) {
      std::size_t block = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        workerWake_.wait(lock, [&] { return stop_ || next_ >= count() || next_ < head_ + slots_.size(); });
        if (stop_ || next_ >= count()) {
          return;
        }
        block = next_++;
      }
      DecodeError error = DecodeError::kNone;
      try {
        error = decode(block);
      } catch (const std::bad_alloc&) {
        error = DecodeError::kNoMemory;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      Slot& slot = slotOf(block);
      slot.done = true;
      slot.error = error;
      writerWake_.notify_one();
    }
  }

  // The consumer's side, on the calling thread: every block's pieces in order.
  DecodeResult deliver(const OutputSink& out) {
    DecodeResult result;
    for (std::size_t block = 0; block < count(); ++block) {
      for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        Slot& slot = slotOf(block);
        writerWake_.wait(lock, [&] { return !slot.pieces.empty() || slot.done; });
        if (!slot.pieces.empty()) {
          const DecodedPiece piece = std::move(slot.pieces.front());
          slot.pieces.pop_front();
          slot.held -= piece.size;
          held_ -= piece.size;
          lock.unlock();
          workerWake_.notify_all();
          result.wrote = true;
          if (!out(piece.data.get(), piece.size)) {
            return failed(result, DecodeError::kStopped, block);
          }
          continue;
        }
        if (slot.error != DecodeError::kNone) {
          const DecodeError error = slot.error;
          lock.unlock();
          return failed(result, error, block);
        }
        slot = Slot();
        head_ = block + 1;
        lock.unlock();
        workerWake_.notify_all();
        break;
      }
    }
    return result;
  }

  // Ends every worker's wait; they return at their next look.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    workerWake_.notify_all();
  }

 private:
  std::size_t count() const { return index_.blocks.size(); }
  Slot& slotOf(std::size_t block) { return slots_[block % slots_.size()]; }

  DecodeResult failed(DecodeResult result, DecodeError error, std::size_t block) {
    stop();
    result.error = error;
    result.block = block;
    return result;
  }

  DecodeError decode(std::size_t block) {
    const std::uint64_t start = index_.blocks[block].bit;
    const std::uint64_t end = index_.blockEnd(block);
    const std::uint64_t first = start / 8;
    const auto bytes = static_cast<std::size_t>((end + 7) / 8 - first);
    std::vector<unsigned char> stream;
    {
      std::vector<unsigned char> raw(bytes);
      if (!read_(index_.streamOffset + first, bytes, raw.data())) {
        return DecodeError::kUnreadable;
      }
      stream = oneBlockStream(raw.data(), static_cast<unsigned>(start % 8), end - start, level_,
                              index_.blocks[block].crc);
    }
    const PieceSink keep = [&](DecodedPiece piece) {
      std::unique_lock<std::mutex> lock(mutex_);
      Slot& slot = slotOf(block);
      slot.held += piece.size;
      held_ += piece.size;
      slot.pieces.push_back(std::move(piece));
      writerWake_.notify_one();
      // The block next in line never waits, so the consumer always has
      // something to take and no wait can close into a circle.
      workerWake_.wait(lock, [&] { return stop_ || block == head_ || held_ < budget_; });
      return !stop_;
    };
    switch (decodeStreamPieces(stream.data(), stream.size(), kDecodeChunkSize, keep)) {
      case StreamStatus::kOk:
      case StreamStatus::kStopped:
        return DecodeError::kNone;
      case StreamStatus::kDamaged:
        return DecodeError::kDamaged;
      case StreamStatus::kNoMemory:
        break;
    }
    return DecodeError::kNoMemory;
  }

  const PayloadIndex& index_;
  const char level_;
  const PayloadReader& read_;
  std::mutex mutex_;
  std::condition_variable workerWake_;
  std::condition_variable writerWake_;
  std::vector<Slot> slots_;
  // Output held for the consumer, of all blocks, and how much may be held
  // before blocks not next in line wait.
  std::size_t held_ = 0;
  const std::size_t budget_;
  std::size_t next_ = 0;
  std::size_t head_ = 0;
  bool stop_ = false;
};

std::string firstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<std::uint64_t> number(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) {
    return std::nullopt;
  }
  return std::stoull(text);
}

std::optional<unsigned> wholeCores(std::uint64_t quota, std::uint64_t period) {
  if (period == 0) {
    return std::nullopt;
  }
  const std::uint64_t cores = std::max<std::uint64_t>(1, (quota + period - 1) / period);
  return static_cast<unsigned>(std::min<std::uint64_t>(cores, 1U << 20));
}

}  // namespace

DecodeResult decodeBlocks(const PayloadIndex& index, char level, const PayloadReader& read, unsigned workers,
                          const OutputSink& out) {
  DecodeResult result;
  if (index.blocks.empty()) {
    return result;
  }
  workers = std::max(1U, std::min({workers, kMaximumDecodeWorkers}));
  if (workers > index.blocks.size()) {
    workers = static_cast<unsigned>(index.blocks.size());
  }
  Pipeline pipeline(index, level, read, kDecodeBlocksPerWorker * std::size_t{workers},
                    kDecodeHeldPerWorker * std::size_t{workers});
  std::vector<std::thread> threads;
  try {
    const AllSignalsBlocked blocked;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      threads.emplace_back([&pipeline] { pipeline.work(); });
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for still decode; none cannot.
  } catch (const std::bad_alloc&) {
  }
  if (threads.empty()) {
    result.error = DecodeError::kNoMemory;
    return result;
  }
  result = pipeline.deliver(out);
  pipeline.stop();
  for (std::thread& thread : threads) {
    thread.join();
  }
  return result;
}

std::optional<unsigned> cpuMaxCores(const std::string& cpuMax) {
  std::istringstream in(cpuMax);
  std::string quota;
  std::string period;
  if (!(in >> quota >> period) || quota == "max") {
    return std::nullopt;
  }
  const auto q = number(quota);
  const auto p = number(period);
  if (!q || !p) {
    return std::nullopt;
  }
  return wholeCores(*q, *p);
}

std::optional<unsigned> cfsQuotaCores(const std::string& quota, const std::string& period) {
  const auto q = number(quota);
  const auto p = number(period);
  if (!q || !p) {
    return std::nullopt;  // -1, or nothing readable: no limit
  }
  return wholeCores(*q, *p);
}

std::optional<std::string> cgroupOf(const std::string& procSelfCgroup, const std::string& controller) {
  std::istringstream in(procSelfCgroup);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    const auto second = colon == std::string::npos ? colon : line.find(':', colon + 1);
    if (second == std::string::npos) {
      continue;
    }
    const std::string controllers = line.substr(colon + 1, second - colon - 1);
    const std::string path = line.substr(second + 1);
    if (controller.empty() ? line.compare(0, 3, "0::") == 0 : ("," + controllers + ",").find(
                                                                   "," + controller + ",") != std::string::npos) {
      return path;
    }
  }
  return std::nullopt;
}

unsigned usableCores() {
  unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  std::ifstream file("/proc/self/cgroup");
  const std::string cgroups((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Every cgroup v2 level on the way to the root may set its own quota.
  if (auto path = cgroupOf(cgroups, ""); path && path->find("..") == std::string::npos) {
    std::string dir = *path;
    for (;;) {
      if (auto limit = cpuMaxCores(firstLineOf("/sys/fs/cgroup" + dir + "/cpu.max"))) {
        cores = std::min(cores, *limit);
      }
      const auto slash = dir.rfind('/');
      if (slash == std::string::npos || dir.empty()) {
        break;
      }
      dir.erase(slash);
    }
  }
  if (auto path = cgroupOf(cgroups, "cpu"); path && path->find("..") == std::string::npos) {
    for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
      const std::string dir = mount + *path;
      if (auto limit = cfsQuotaCores(firstLineOf(dir + "/cpu.cfs_quota_us"), firstLineOf(dir + "/cpu.cfs_period_us"))) {
        cores = std::min(cores, *limit);
        break;
      }
    }
  }
  return std::max(1U, cores);
}

}  // namespace korvel
