#include "url.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace KirvBase {

namespace {
std::unique_ptr<char[]> copy_of(const char* text, std::size_t n) {
  auto copy = std::make_unique<char[]>(n + 1);
  std::memcpy(copy.get(), text, n + 1);
  return copy;
}
}  // namespace

Url::Url(const char* text) {
  if (text == nullptr || *text == '\0') {
    m_error = kUrlErrorEmpty;
    return;
  }
  const std::size_t n = std::strlen(text);
  m_text = copy_of(text, n);
  m_pieces = copy_of(text, n);
  char* p = m_pieces.get();
  m_protocol = p;

  char* colon = std::strchr(p, ':');
  if (colon == nullptr) {
    m_error = kUrlErrorNoHost;
    return;
  }
  *colon = '\0';
  if (colon[1] != '/' || colon[2] != '/') {
    m_error = kUrlErrorNoHost;
    return;
  }
  char* host = colon + 3;
  m_host = host;
  char* end = host + std::strcspn(host, ":/");
  const char* port_text = nullptr;
  if (*end == ':') {
    *end = '\0';
    port_text = end + 1;
    end = end + 1 + std::strcspn(end + 1, "/");
  }
  if (*end == '/') {
    *end = '\0';
    m_path = end + 1;
  }

  // strtol semantics (blanks, sign, digits up to the first other character);
  // the value is range-checked as a long so that a large port never wraps
  // into a small one.
  long port = 0;
  if (port_text != nullptr) {
    errno = 0;
    port = std::strtol(port_text, nullptr, 10);
    if (errno == ERANGE) port = LONG_MAX;
  }
  m_port = (port >= 1 && port <= 65535) ? static_cast<int>(port) : 0;

  if (::strcasecmp(m_protocol, "ssl") == 0) {
    m_error = kUrlErrorTls;
    // Its host and port would dial in plain what was meant to be encrypted:
    // a caller that takes the parts without asking error() gets nothing.
    m_host = nullptr;
    m_port = 0;
  } else if (*m_host == '\0') {
    m_error = kUrlErrorNoHost;
  } else if (port < 1 || port > 65535) {
    m_error = kUrlErrorPort;
  }
}

Url::~Url() = default;

}  // namespace KirvBase
