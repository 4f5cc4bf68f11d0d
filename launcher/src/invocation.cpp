#include "korvel/invocation.hpp"

namespace korvel {
namespace {

constexpr char kTokenStart[] = "_installer_";
constexpr char kTokenEnd[] = ".lin";

// Browsers keep a second download of the same name apart by a copy number
// before the extension: "name (1).lin" (Chromium) or "name(1).lin" (Firefox).
// Returns `token` without one such trailing "(N)" and the blank before it.
std::string withoutCopyNumber(std::string token) {
  if (token.empty() || token.back() != ')') {
    return token;
  }
  const auto open = token.rfind('(');
  if (open == std::string::npos) {
    return token;
  }
  const auto close = token.size() - 1;
  const bool onlyDigits = close > open + 1 && token.find_first_not_of("0123456789", open + 1) == close;
  if (!onlyDigits) {
    return token;
  }
  auto cut = open;
  if (cut > 0 && token[cut - 1] == ' ') {
    --cut;
  }
  token.erase(cut);
  return token;
}

// The file's own name: a token read across directories would let whoever
// names a directory on the way choose it.
std::string fileName(const std::string& invocationName) {
  const auto slash = invocationName.rfind('/');
  return slash == std::string::npos ? invocationName : invocationName.substr(slash + 1);
}

}  // namespace

bool tokenIsUsable(const std::string& token) {
  if (token.empty() || token.front() == '-') {
    return false;
  }
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> invocationToken(const std::string& invocationPath) {
  const std::string invocationName = fileName(invocationPath);
  const auto marker = invocationName.rfind(kTokenStart);
  const auto end = invocationName.rfind(kTokenEnd);
  if (marker == std::string::npos || end == std::string::npos) {
    return std::nullopt;
  }
  const auto start = marker + (sizeof kTokenStart - 1);
  if (start >= end) {
    return std::nullopt;
  }
  std::string token = withoutCopyNumber(invocationName.substr(start, end - start));
  if (token.empty()) {
    return std::nullopt;
  }
  return token;
}

std::optional<std::string> refusedInvocationToken(int argc, const char* const* argv) {
  if (argc != 1 || argv[0] == nullptr) {
    return std::nullopt;
  }
  auto token = invocationToken(argv[0]);
  if (!token || tokenIsUsable(*token)) {
    return std::nullopt;
  }
  return token;
}

std::vector<std::string> payloadArguments(int argc, const char* const* argv) {
  if (argc >= 2) {
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  if (argc == 1 && argv[0] != nullptr) {
    if (auto token = invocationToken(argv[0]); token && tokenIsUsable(*token)) {
      return {"-st", *token};
    }
  }
  return {};
}

}  // namespace korvel
