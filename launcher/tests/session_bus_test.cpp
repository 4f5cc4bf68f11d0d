// The launcher's own session bus client against a scripted peer on a real
// socket: what it accepts as the bus's answer to its Hello, and what it
// refuses (a broken, oversized or foreign answer) without hanging. The
// notifications themselves go to a real dbus-daemon in
// tests/e2e/notifications.bats.
#include "session_bus.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace korvel;

// Integers of a message in either byte order.
void put32(std::string& out, std::uint32_t value, bool little) {
  for (int i = 0; i < 4; ++i) {
    const int shift = little ? 8 * i : 8 * (3 - i);
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

void pad(std::string& out, std::size_t to) {
  while (out.size() % to != 0) {
    out += '\0';
  }
}

struct Reply {
  bool little = true;
  std::uint8_t type = 2;  // method return
  std::uint32_t replySerial = 1;
  // Overrides the body length in the fixed header when set.
  std::optional<std::uint32_t> claimedBodyLength;
  // Overrides the length of the first string field when set.
  std::optional<std::uint32_t> claimedStringLength;
};

// The bus's answer to Hello: a return with the unique name ":1.7" as "s".
std::string helloReply(const Reply& r) {
  std::string body;
  put32(body, 4, r.little);
  body += ":1.7";
  body += '\0';
  std::string fields;
  // DESTINATION (6), a string.
  fields += '\6';
  fields += '\1';
  fields += 's';
  fields += '\0';
  put32(fields, r.claimedStringLength.value_or(4), r.little);
  fields += ":1.7";
  fields += '\0';
  pad(fields, 8);
  // REPLY_SERIAL (5), a uint32.
  fields += '\5';
  fields += '\1';
  fields += 'u';
  fields += '\0';
  put32(fields, r.replySerial, r.little);
  pad(fields, 8);
  // SIGNATURE (8), "s".
  fields += '\x08';
  fields += '\1';
  fields += 'g';
  fields += '\0';
  fields += '\1';
  fields += 's';
  fields += '\0';
  std::string message = {r.little ? 'l' : 'B', static_cast<char>(r.type), 0, 1};
  put32(message, r.claimedBodyLength.value_or(static_cast<std::uint32_t>(body.size())), r.little);
  put32(message, 1, r.little);
  put32(message, static_cast<std::uint32_t>(fields.size()), r.little);
  message += fields;
  pad(message, 8);
  return message + body;
}

// A listening socket that plays the bus for one connection: `script` gets the
// accepted descriptor.
class ScriptedBus {
 public:
  ScriptedBus(const sockaddr_un& address, socklen_t length, std::function<void(int)> script) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0) {
      throw std::runtime_error("cannot listen");
    }
    thread_ = std::thread([this, script] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer >= 0) {
        script(peer);
        ::close(peer);
      }
    });
  }
  ~ScriptedBus() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

 private:
  int listener_ = -1;
  std::thread thread_;
};

// Reads from the client until `marker` has come, or it has closed.
bool readUntil(int fd, const std::string& marker, std::string& seen) {
  char c = 0;
  while (seen.find(marker) == std::string::npos) {
    if (::read(fd, &c, 1) != 1) {
      return false;
    }
    seen += c;
  }
  return true;
}

// The authentication, then the Hello call read whole (its length from its
// fixed header), then `answer`.
std::function<void(int)> answering(const std::string& auth, const std::string& answer) {
  return [auth, answer](int peer) {
    std::string seen;
    if (!readUntil(peer, "\r\n", seen)) {
      return;
    }
    (void)!::write(peer, auth.data(), auth.size());
    if (auth.compare(0, 3, "OK ") != 0 || !readUntil(peer, "BEGIN\r\n", seen)) {
      return;
    }
    char fixed[16];
    if (::recv(peer, fixed, sizeof fixed, MSG_WAITALL) != sizeof fixed) {
      return;
    }
    std::uint32_t body = 0, fields = 0;
    std::memcpy(&body, fixed + 4, 4);
    std::memcpy(&fields, fixed + 12, 4);
    std::string rest((fields + 16 + 7) / 8 * 8 - 16 + body, '\0');
    if (::recv(peer, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size())) {
      return;
    }
    (void)!::write(peer, answer.data(), answer.size());
    // Held open a moment, so that a refusal comes from what was sent and not
    // from the end of the connection.
    ::usleep(300'000);
  };
}

sockaddr_un pathAddress(const std::string& path, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

class SessionBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (saved != nullptr) {
      saved_ = saved;
    }
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  // Opens a connection to `address` within 2 s; the time it took goes to
  // `seconds`.
  bool openAt(const std::string& address, double* seconds = nullptr) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    struct timespec start {}, end {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    SessionBus bus;
    const bool opened = bus.open(deadlineAfter({2, 0}));
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    if (seconds != nullptr) {
      *seconds = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    }
    return opened;
  }

  support::TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(SessionBusTest, TheBusAnswerIsTakenOrRefusedAsItIsWritten) {
  struct Case {
    const char* name;
    std::string auth;
    Reply reply;
    bool opens;
  };
  Reply bigEndian;
  bigEndian.little = false;
  Reply otherSerial;
  otherSerial.replySerial = 9;
  Reply error;
  error.type = 3;
  Reply huge;
  huge.claimedBodyLength = 64u << 20;
  Reply pastTheHeader;
  pastTheHeader.claimedStringLength = 4000;
  const Case cases[] = {
      {"a return in little-endian order", "OK 0123456789abcdef0123456789abcdef\r\n", Reply(), true},
      {"a return in big-endian order", "OK 0123456789abcdef0123456789abcdef\r\n", bigEndian, true},
      {"authentication refused", "REJECTED EXTERNAL\r\n", Reply(), false},
      {"a reply to another call only", "OK 0123456789abcdef0123456789abcdef\r\n", otherSerial, false},
      {"an error reply", "OK 0123456789abcdef0123456789abcdef\r\n", error, false},
      {"a body claimed larger than any message to a sender", "OK 0123456789abcdef0123456789abcdef\r\n", huge,
       false},
      {"a field that runs past the header", "OK 0123456789abcdef0123456789abcdef\r\n", pastTheHeader, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / ("bus" + std::to_string(round++));
    socklen_t length = 0;
    const sockaddr_un address = pathAddress(path, length);
    ScriptedBus bus(address, length, answering(c.auth, helloReply(c.reply)));
    double seconds = 0;
    EXPECT_EQ(openAt("unix:path=" + path, &seconds), c.opens);
    EXPECT_LT(seconds, 1.5);
  }
}

TEST_F(SessionBusTest, EveryUnixAddressOfTheListIsTriedInOrder) {
  const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
  // A directory name with the characters that an address escapes.
  const std::string spaced = dir_ / "a,b=c%d";
  ASSERT_EQ(::mkdir(spaced.c_str(), 0700), 0);
  const std::string path = spaced + "/bus";
  socklen_t length = 0;
  {
    const sockaddr_un address = pathAddress(path, length);
    ScriptedBus bus(address, length, answering(ok, helloReply(Reply())));
    EXPECT_TRUE(openAt("tcp:host=localhost,port=1;unix:path=" + dir_ / "none" + ";unix:path=" +
                       dir_.path() + "/a%2cb%3dc%25d/bus,guid=0123"));
  }
  {
    const std::string name = "korvel-session-bus-test-" + std::to_string(::getpid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ScriptedBus bus(address, length, answering(ok, helloReply(Reply())));
    EXPECT_TRUE(openAt("unix:abstract=" + name));
  }
  EXPECT_FALSE(openAt("tcp:host=localhost,port=1"));
  EXPECT_FALSE(openAt("unix:path=" + dir_ / "none"));
}

TEST_F(SessionBusTest, ABusThatNeverAnswersIsLeftAtTheDeadline) {
  const std::string path = dir_ / "silent";
  socklen_t length = 0;
  const sockaddr_un address = pathAddress(path, length);
  ScriptedBus bus(address, length, [](int peer) {
    std::string seen;
    readUntil(peer, "\r\n", seen);
    ::usleep(2'500'000);
  });
  double seconds = 0;
  EXPECT_FALSE(openAt("unix:path=" + path, &seconds));
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 2.4);
}

}  // namespace
