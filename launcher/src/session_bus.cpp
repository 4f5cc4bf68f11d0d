#include "session_bus.hpp"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvel {
namespace {

// Messages to a notification's sender are a few hundred bytes; one far
// larger than this is no bus this sender wants to stay on.
constexpr std::uint32_t kLargestMessage = 1 << 20;
constexpr std::size_t kFixedHeader = 16;

enum HeaderField : std::uint8_t {
  kPath = 1,
  kInterface = 2,
  kMember = 3,
  kErrorName = 4,
  kReplySerial = 5,
  kDestination = 6,
  kSender = 7,
  kSignature = 8,
  kUnixFds = 9,
};

std::size_t padded(std::size_t size, std::size_t to) {
  return (size + to - 1) / to * to;
}

// Reads the wire format of one message's header or body: every value
// bounds-checked against the end, in the message's own byte order.
class Reader {
 public:
  Reader(const std::string& data, std::size_t at, std::size_t end, bool little)
      : data_(data), at_(at), end_(end), little_(little) {}

  bool align(std::size_t to) {
    const std::size_t next = padded(at_, to);
    if (next > end_) {
      return false;
    }
    at_ = next;
    return true;
  }
  bool byte(std::uint8_t& value) {
    if (at_ >= end_) {
      return false;
    }
    value = static_cast<unsigned char>(data_[at_++]);
    return true;
  }
  bool uint32(std::uint32_t& value) {
    if (!align(4) || end_ - at_ < 4) {
      return false;
    }
    unsigned char b[4];
    std::memcpy(b, data_.data() + at_, 4);
    at_ += 4;
    value = little_ ? (b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24)
                    : (b[3] | b[2] << 8 | b[1] << 16 | static_cast<std::uint32_t>(b[0]) << 24);
    return true;
  }
  bool uint64(std::uint64_t& value) {
    std::uint32_t low = 0, high = 0;
    if (!align(8) || end_ - at_ < 8 || !uint32(little_ ? low : high) || !uint32(little_ ? high : low)) {
      return false;
    }
    value = static_cast<std::uint64_t>(high) << 32 | low;
    return true;
  }
  // A string or object path (a 32-bit length) or a signature (an 8-bit one),
  // each followed by its terminating NUL.
  bool text(std::string& value, bool shortLength) {
    std::uint32_t length = 0;
    if (shortLength) {
      std::uint8_t small = 0;
      if (!byte(small)) {
        return false;
      }
      length = small;
    } else if (!uint32(length)) {
      return false;
    }
    if (length >= end_ - at_ || data_[at_ + length] != '\0') {
      return false;
    }
    value.assign(data_, at_, length);
    at_ += length + 1;
    return true;
  }
  bool atEnd() const { return at_ == end_; }

 private:
  const std::string& data_;
  std::size_t at_;
  std::size_t end_;
  bool little_;
};

void appendField(std::string& out, HeaderField code, char type, const std::string& value) {
  out.resize(padded(out.size(), 8), '\0');
  out += static_cast<char>(code);
  out += '\1';
  out += type;
  out += '\0';
  if (type == 'g') {
    out += static_cast<char>(value.size());
  } else {
    out.resize(padded(out.size(), 4), '\0');
    const auto length = static_cast<std::uint32_t>(value.size());
    for (int shift = 0; shift < 32; shift += 8) {
      out += static_cast<char>((length >> shift) & 0xFF);
    }
  }
  out += value;
  out += '\0';
}

void appendUint32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

int remainingMilliseconds(const struct timespec& deadline) {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000 +
                         (deadline.tv_nsec - now.tv_nsec) / 1'000'000;
  return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or `deadline` passes; false then.
bool waitFor(int fd, short events, const struct timespec& deadline) {
  for (;;) {
    struct pollfd entry {fd, events, 0};
    const int left = remainingMilliseconds(deadline);
    const int ready = ::poll(&entry, 1, left);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
    if (ready == 0 && timeReached(deadline)) {
      return false;
    }
  }
}

// The value of `key` in one address's "key=value,..." list, with its %XX
// escapes undone.
std::string addressValue(const std::string& pairs, const std::string& key) {
  std::size_t at = 0;
  while (at <= pairs.size()) {
    std::size_t end = pairs.find(',', at);
    if (end == std::string::npos) {
      end = pairs.size();
    }
    const std::string pair = pairs.substr(at, end - at);
    if (pair.compare(0, key.size() + 1, key + "=") == 0) {
      std::string value;
      for (std::size_t i = key.size() + 1; i < pair.size(); ++i) {
        if (pair[i] == '%' && i + 2 < pair.size() && std::isxdigit(static_cast<unsigned char>(pair[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(pair[i + 2]))) {
          value += static_cast<char>(std::strtol(pair.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          value += pair[i];
        }
      }
      return value;
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

struct timespec deadlineAfter(const struct timespec& bound) {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += bound.tv_sec;
  now.tv_nsec += bound.tv_nsec;
  if (now.tv_nsec >= 1'000'000'000) {
    now.tv_sec += 1;
    now.tv_nsec -= 1'000'000'000;
  }
  return now;
}

bool timeReached(const struct timespec& deadline) {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

void BusBody::align(std::size_t to) {
  bytes_.resize(padded(bytes_.size(), to), '\0');
}

void BusBody::raw32(std::uint32_t value) {
  align(4);
  appendUint32(bytes_, value);
}

void BusBody::rawString(const std::string& value) {
  raw32(static_cast<std::uint32_t>(value.size()));
  bytes_ += value;
  bytes_ += '\0';
}

BusBody& BusBody::string(const std::string& value) {
  signature_ += 's';
  rawString(value);
  return *this;
}

BusBody& BusBody::uint32(std::uint32_t value) {
  signature_ += 'u';
  raw32(value);
  return *this;
}

BusBody& BusBody::int32(std::int32_t value) {
  signature_ += 'i';
  raw32(static_cast<std::uint32_t>(value));
  return *this;
}

BusBody& BusBody::stringArray(const std::vector<std::string>& values) {
  signature_ += "as";
  raw32(0);
  const std::size_t lengthAt = bytes_.size() - 4;
  const std::size_t start = bytes_.size();
  for (const auto& value : values) {
    rawString(value);
  }
  const auto length = static_cast<std::uint32_t>(bytes_.size() - start);
  std::string patch;
  appendUint32(patch, length);
  bytes_.replace(lengthAt, 4, patch);
  return *this;
}

BusBody& BusBody::hints(const std::vector<Hint>& values) {
  signature_ += "a{sv}";
  raw32(0);
  const std::size_t lengthAt = bytes_.size() - 4;
  // The array's length counts from its first element, which a dict entry
  // aligns to 8 bytes even when there is none.
  align(8);
  const std::size_t start = bytes_.size();
  for (const auto& hint : values) {
    align(8);
    rawString(hint.key);
    bytes_ += '\1';
    bytes_ += hint.type;
    bytes_ += '\0';
    switch (hint.type) {
      case 'y':
        bytes_ += static_cast<char>(hint.number & 0xFF);
        break;
      case 's':
        rawString(hint.text);
        break;
      case 'i':
        raw32(hint.number);
        break;
      default:  // 'b'
        raw32(hint.number != 0 ? 1 : 0);
        break;
    }
  }
  const auto length = static_cast<std::uint32_t>(bytes_.size() - start);
  std::string patch;
  appendUint32(patch, length);
  bytes_.replace(lengthAt, 4, patch);
  return *this;
}

bool BusMessage::readUint32(std::uint32_t& value) const {
  Reader reader(body, 0, body.size(), littleEndian);
  return signature == "u" && reader.uint32(value);
}

bool BusMessage::readUint32Pair(std::uint32_t& first, std::uint32_t& second) const {
  Reader reader(body, 0, body.size(), littleEndian);
  return signature == "uu" && reader.uint32(first) && reader.uint32(second);
}

bool BusMessage::readUint64(std::uint64_t& value) const {
  Reader reader(body, 0, body.size(), littleEndian);
  return signature == "t" && reader.uint64(value);
}

bool BusMessage::readString(std::string& value) const {
  Reader reader(body, 0, body.size(), littleEndian);
  return signature == "s" && reader.text(value, false);
}

bool BusMessage::readStrings(std::vector<std::string>& values) const {
  Reader reader(body, 0, body.size(), littleEndian);
  values.clear();
  if (signature.empty() || signature.find_first_not_of('s') != std::string::npos) {
    return false;
  }
  for (std::size_t i = 0; i < signature.size(); ++i) {
    std::string value;
    if (!reader.text(value, false)) {
      return false;
    }
    values.push_back(value);
  }
  return true;
}

bool BusMessage::readBoolean(bool& value) const {
  Reader reader(body, 0, body.size(), littleEndian);
  std::uint32_t number = 0;
  if (signature != "b" || !reader.uint32(number) || number > 1) {
    return false;
  }
  value = number == 1;
  return true;
}

bool SessionBus::connectTo(const std::string& address) {
  struct sockaddr_un where {};
  where.sun_family = AF_UNIX;
  std::size_t length = 0;
  const std::size_t colon = address.find(':');
  if (colon == std::string::npos || address.compare(0, colon, "unix") != 0) {
    return false;
  }
  const std::string pairs = address.substr(colon + 1);
  const std::string path = addressValue(pairs, "path");
  const std::string abstract = addressValue(pairs, "abstract");
  if (!path.empty()) {
    if (path.size() >= sizeof where.sun_path) {
      return false;
    }
    std::memcpy(where.sun_path, path.data(), path.size());
    length = offsetof(struct sockaddr_un, sun_path) + path.size() + 1;
  } else if (!abstract.empty()) {
    if (abstract.size() + 1 > sizeof where.sun_path) {
      return false;
    }
    std::memcpy(where.sun_path + 1, abstract.data(), abstract.size());
    length = offsetof(struct sockaddr_un, sun_path) + abstract.size() + 1;
  } else {
    return false;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return false;
  }
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const struct sockaddr*>(&where), static_cast<socklen_t>(length));
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    return false;
  }
  socket_ = std::move(fd);
  return true;
}

bool SessionBus::open(const struct timespec& deadline) {
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string addresses;
  if (named != nullptr && *named != '\0') {
    addresses = named;
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
      return false;
    }
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
      return false;
    }
    // As an address, with the characters that would end a value escaped.
    addresses = "unix:path=";
    for (const char c : socket) {
      if (c == ',' || c == ';' || c == '%' || c == '=') {
        static const char kHex[] = "0123456789abcdef";
        addresses += '%';
        addresses += kHex[static_cast<unsigned char>(c) >> 4];
        addresses += kHex[c & 0xF];
      } else {
        addresses += c;
      }
    }
  }
  std::size_t at = 0;
  while (!socket_.valid() && at <= addresses.size()) {
    std::size_t end = addresses.find(';', at);
    if (end == std::string::npos) {
      end = addresses.size();
    }
    connectTo(addresses.substr(at, end - at));
    at = end + 1;
  }
  if (!socket_.valid() || !authenticate(deadline)) {
    socket_.reset();
    return false;
  }
  BusMessage answer;
  const std::uint32_t hello = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello",
                                   BusBody(), deadline);
  if (hello == 0 || !reply(hello, answer, deadline)) {
    socket_.reset();
    return false;
  }
  return true;
}

// EXTERNAL: the bus checks the uid of the socket's peer against the one
// named, in hexadecimal digits of its decimal text.
bool SessionBus::authenticate(const struct timespec& deadline) {
  static const char kHex[] = "0123456789abcdef";
  std::string uid;
  for (const char c : std::to_string(::getuid())) {
    uid += kHex[static_cast<unsigned char>(c) >> 4];
    uid += kHex[c & 0xF];
  }
  if (!writeAll(std::string(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", deadline)) {
    return false;
  }
  std::string line;
  bool timedOut = false;
  while (line.size() < 512 && (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)) {
    char c = 0;
    if (!readExactly(&c, 1, deadline, timedOut)) {
      return false;
    }
    line += c;
  }
  return line.compare(0, 3, "OK ") == 0 && writeAll("BEGIN\r\n", deadline);
}

void SessionBus::adopt(int fd, std::string pending) {
  socket_ = UniqueFd(fd);
  pending_ = std::move(pending);
}

bool SessionBus::writeAll(const std::string& data, const struct timespec& deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (!waitFor(socket_.get(), POLLOUT, deadline)) {
      return false;
    }
    const ssize_t wrote = ::send(socket_.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (wrote <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The bytes are taken only once all of them are there, so that a read that
// times out leaves the next one where the message begins.
bool SessionBus::readExactly(char* out, std::size_t count, const struct timespec& deadline, bool& timedOut) {
  timedOut = false;
  for (;;) {
    if (pending_.size() >= count) {
      std::memcpy(out, pending_.data(), count);
      pending_.erase(0, count);
      return true;
    }
    if (!waitFor(socket_.get(), POLLIN, deadline)) {
      timedOut = timeReached(deadline);
      return false;
    }
    char buffer[4096];
    const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::uint32_t SessionBus::call(const std::string& destination, const std::string& path,
                               const std::string& interface, const std::string& member, const BusBody& body,
                               const struct timespec& deadline) {
  if (!socket_.valid()) {
    return 0;
  }
  const std::uint32_t serial = ++serial_;
  std::string fields;
  appendField(fields, kPath, 'o', path);
  appendField(fields, kInterface, 's', interface);
  appendField(fields, kMember, 's', member);
  appendField(fields, kDestination, 's', destination);
  if (!body.signature().empty()) {
    appendField(fields, kSignature, 'g', body.signature());
  }
  std::string message = {'l', static_cast<char>(BusMessage::kCall), 0, 1};
  appendUint32(message, static_cast<std::uint32_t>(body.bytes().size()));
  appendUint32(message, serial);
  appendUint32(message, static_cast<std::uint32_t>(fields.size()));
  message += fields;
  message.resize(padded(message.size(), 8), '\0');
  message += body.bytes();
  return writeAll(message, deadline) ? serial : 0;
}

SessionBus::ReadResult SessionBus::read(BusMessage& message, const struct timespec& deadline) {
  if (!socket_.valid()) {
    return ReadResult::kClosed;
  }
  std::string data(kFixedHeader, '\0');
  bool timedOut = false;
  if (!readExactly(data.data(), kFixedHeader, deadline, timedOut)) {
    return timedOut ? ReadResult::kTimeout : ReadResult::kClosed;
  }
  if ((data[0] != 'l' && data[0] != 'B') || data[3] != 1) {
    return ReadResult::kClosed;
  }
  const bool little = data[0] == 'l';
  std::uint32_t bodyLength = 0, fieldsLength = 0, serial = 0;
  Reader fixed(data, 4, kFixedHeader, little);
  fixed.uint32(bodyLength);
  fixed.uint32(serial);
  fixed.uint32(fieldsLength);
  if (bodyLength > kLargestMessage || fieldsLength > kLargestMessage) {
    return ReadResult::kClosed;
  }
  const std::size_t bodyAt = padded(kFixedHeader + fieldsLength, 8);
  data.resize(bodyAt + bodyLength);
  // The rest of a message that has begun comes at once; a bus that stops in
  // its middle is no bus to stay on.
  const struct timespec rest = deadlineAfter({5, 0});
  if (!readExactly(data.data() + kFixedHeader, data.size() - kFixedHeader, rest, timedOut)) {
    return ReadResult::kClosed;
  }
  message = BusMessage();
  message.type = static_cast<std::uint8_t>(data[1]);
  message.littleEndian = little;
  Reader fields(data, kFixedHeader, kFixedHeader + fieldsLength, little);
  while (!fields.atEnd()) {
    std::uint8_t code = 0;
    std::string type, text;
    std::uint32_t number = 0;
    if (!fields.align(8) || fields.atEnd()) {
      break;
    }
    if (!fields.byte(code) || !fields.text(type, true) || type.size() != 1) {
      return ReadResult::kClosed;
    }
    switch (type[0]) {
      case 's':
      case 'o':
        if (!fields.text(text, false)) {
          return ReadResult::kClosed;
        }
        break;
      case 'g':
        if (!fields.text(text, true)) {
          return ReadResult::kClosed;
        }
        break;
      case 'u':
        if (!fields.uint32(number)) {
          return ReadResult::kClosed;
        }
        break;
      default:
        return ReadResult::kClosed;
    }
    switch (code) {
      case kInterface:
        message.interface = text;
        break;
      case kMember:
        message.member = text;
        break;
      case kReplySerial:
        message.replySerial = number;
        break;
      case kSignature:
        message.signature = text;
        break;
      default:
        break;
    }
  }
  message.body = data.substr(bodyAt);
  return ReadResult::kMessage;
}

bool SessionBus::reply(std::uint32_t serial, BusMessage& message, const struct timespec& deadline,
                       std::vector<BusMessage>* signals) {
  for (;;) {
    if (read(message, deadline) != ReadResult::kMessage) {
      return false;
    }
    if ((message.type == BusMessage::kReturn || message.type == BusMessage::kError) &&
        message.replySerial == serial) {
      return message.type == BusMessage::kReturn;
    }
    if (message.type == BusMessage::kSignal && signals != nullptr) {
      signals->push_back(message);
    }
  }
}

}  // namespace korvel
