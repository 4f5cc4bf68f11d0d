// A connection to the user's session bus, spoken on its socket without a
// D-Bus library: the launcher is static and carries none. It knows only what
// a notification needs: the authentication, method calls with the few types
// their arguments have, and reading the replies and signals that come back.
#pragma once

#include "unique_fd.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <time.h>

namespace korvel {

// A message body in D-Bus's wire format, little-endian, built in order;
// `signature` grows with each value.
class BusBody {
 public:
  BusBody& string(const std::string& value);
  BusBody& uint32(std::uint32_t value);
  BusBody& int32(std::int32_t value);
  BusBody& stringArray(const std::vector<std::string>& values);
  // An a{sv} of string keys, each a variant of a byte, a string, a 32-bit
  // integer or a boolean.
  struct Hint {
    std::string key;
    char type;  // 'y', 's', 'i' or 'b'
    std::string text;
    std::uint32_t number;  // an 'i' as its two's complement
  };
  BusBody& hints(const std::vector<Hint>& values);

  const std::string& signature() const { return signature_; }
  const std::string& bytes() const { return bytes_; }

 private:
  void align(std::size_t to);
  void raw32(std::uint32_t value);
  void rawString(const std::string& value);

  std::string signature_;
  std::string bytes_;
};

// A message read from the bus, with the header fields a notification's
// sender looks at.
struct BusMessage {
  enum Type : std::uint8_t { kCall = 1, kReturn = 2, kError = 3, kSignal = 4 };
  std::uint8_t type = 0;
  std::uint32_t replySerial = 0;
  std::string interface;
  std::string member;
  std::string signature;
  bool littleEndian = true;
  std::string body;

  // The body's values when the signature is exactly the given one; false
  // otherwise.
  bool readUint32(std::uint32_t& value) const;
  bool readUint32Pair(std::uint32_t& first, std::uint32_t& second) const;
  bool readUint64(std::uint64_t& value) const;
  bool readString(std::string& value) const;
  bool readBoolean(bool& value) const;
  // A body of strings only, as many as the signature has.
  bool readStrings(std::vector<std::string>& values) const;
};

class SessionBus {
 public:
  // Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS (its
  // unix:path= and unix:abstract= addresses) or, where that is unset, the
  // socket $XDG_RUNTIME_DIR/bus; authenticates as the user and says Hello.
  // False when there is none or it does not answer by `deadline`.
  bool open(const struct timespec& deadline);

  // Sends a method call; returns its serial, 0 when it could not be written.
  std::uint32_t call(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& member, const BusBody& body, const struct timespec& deadline);

  // Reads the next whole message. kMessage with `message` set; kTimeout when
  // none came by `deadline`; kClosed when the bus went away or sent what is
  // not D-Bus.
  enum class ReadResult { kMessage, kTimeout, kClosed };
  ReadResult read(BusMessage& message, const struct timespec& deadline);

  // Waits for the reply to `serial`, reading past other messages, and hands
  // each signal met on the way to `signals`. False on an error reply, a
  // timeout or a closed bus.
  bool reply(std::uint32_t serial, BusMessage& message, const struct timespec& deadline,
             std::vector<BusMessage>* signals = nullptr);

  int fd() const { return socket_.get(); }
  // The bytes read past the last whole message.
  const std::string& pending() const { return pending_; }
  // Takes over a connection opened by another process, with the bytes it
  // had read past its last message.
  void adopt(int fd, std::string pending);
  // Leaves the bus.
  void close() {
    socket_.reset();
    pending_.clear();
  }

 private:
  bool connectTo(const std::string& address);
  bool authenticate(const struct timespec& deadline);
  bool writeAll(const std::string& data, const struct timespec& deadline);
  bool readExactly(char* out, std::size_t count, const struct timespec& deadline, bool& timedOut);

  UniqueFd socket_;
  std::uint32_t serial_ = 0;
  std::string pending_;  // bytes read past the end of the last message
};

// Monotonic time points for the bounds.
struct timespec deadlineAfter(const struct timespec& bound);
bool timeReached(const struct timespec& deadline);

}  // namespace korvel
