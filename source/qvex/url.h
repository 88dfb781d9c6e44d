// Public. Front and name-server addresses of the form protocol://host:port/path.
//
// Thread contract: an immutable value once constructed; safe to read from
// any thread.
#pragma once

#include <memory>

namespace KirvBase {

class Url {
 public:
  // Parses at once. A text that cannot name a front still parses (the parts
  // found are kept) but error() then says why it is refused.
  explicit Url(const char* text);
  ~Url();
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  // Each part is null when the text lacks it. A refused ssl:// address has
  // no host and port 0, so it cannot be dialled by mistake.
  const char* text() const { return m_text.get(); }
  const char* protocol() const { return m_protocol; }
  const char* host() const { return m_host; }
  int port() const { return m_port; }
  const char* path() const { return m_path; }

  // Null when the address names a usable TCP endpoint (a host and a port
  // in 1..65535 under a protocol we can speak); otherwise a fixed text
  // saying what is wrong.
  const char* error() const { return m_error; }
  bool valid() const { return m_error == nullptr; }

 private:
  std::unique_ptr<char[]> m_text;
  std::unique_ptr<char[]> m_pieces;  // second copy, cut at the separators
  const char* m_protocol = nullptr;
  const char* m_host = nullptr;
  int m_port = 0;
  const char* m_path = nullptr;
  const char* m_error = nullptr;
};

// Texts of Url::error(), one grep away from the place that reports them.
inline constexpr const char* kUrlErrorEmpty = "empty address";
inline constexpr const char* kUrlErrorNoHost = "address has no host: expected protocol://host:port";
inline constexpr const char* kUrlErrorPort = "address port is missing or outside 1-65535";
inline constexpr const char* kUrlErrorTls =
    "ssl:// addresses are not supported (no TLS here); refusing rather than connecting in plain";

}  // namespace KirvBase
