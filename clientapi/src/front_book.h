// Internal. The addresses of an API object's fronts (or of its name
// servers) in the order they were registered, and the rotation over them:
// which one the next connection uses.
//
// An address is kept only when it names a usable TCP endpoint: a dotted
// IPv4 host (names are never looked up: such an address would be kept and
// never dialled) and a port in 1..65535, under a protocol we speak (ssl:// is
// refused rather than dialled in plain). Of a text only the first
// 1,023 characters are read, and an address that limit cuts through is
// dropped, never kept cut: it would name another front (a shorter port or
// host). Empty pieces (separators at either end or doubled) give nothing.
// Each refusal is logged with its reason.
//
// Thread contract: every operation takes the book's lock (re-entrant), so
// registrations on the caller's threads may meet the rotation on a library
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "front_probe.h"
#include "library_log.h"

namespace KIRVJQAPI {

inline constexpr int kHostCapacity = 64;

// Texts of the log lines, one grep away from the READMEs that quote them.
inline constexpr const char* kNotDottedIpv4 =
    "the host is not a dotted IPv4 address (names are not looked up); expected protocol://A.B.C.D:PORT";
inline constexpr const char* kInitNoAddress = "Init: no front or name server registered: nothing is started";
inline constexpr const char* kInitNoUsableAddress =
    "Init: every front and name-server address given was refused (see the lines above): nothing is started";

struct FrontAddress {
  char host[kHostCapacity];
  std::int32_t port;
};

class FrontBook {
 public:
  static constexpr std::size_t kTextLimit = 1023;

  // what: the list's name in log lines ("front", "name-server").
  FrontBook(const char* what, LibraryLog log);
  FrontBook(const FrontBook&) = delete;
  FrontBook& operator=(const FrontBook&) = delete;

  // Appends the usable addresses of a comma-separated text, in its order;
  // returns how many. Null appends nothing.
  int add(const char* text);
  // Appends the fronts choose_fronts kept of a name server's answer; when
  // one of them greeted its test connection, the next connection goes to it.
  // Returns how many were appended.
  int take(const ChosenFronts& chosen);

  int count() const;
  // Addresses offered and refused since the book was made.
  int refused() const;
  std::vector<std::string> texts() const;

  // The address the next connection uses; the rotation moves past it.
  // False (out untouched) when the book is empty.
  bool next(FrontAddress& out);
  // The rotation's position: the index the next call of next() takes,
  // before it wraps round the count.
  int position() const;

 private:
  struct Entry {
    std::string text;
    FrontAddress address;
  };
  void add_piece(const char* piece, std::size_t length);

  const char* const m_what;
  const LibraryLog m_log;
  mutable std::recursive_mutex m_mutex;
  std::vector<Entry> m_entries;
  int m_next = 0;
  int m_refused = 0;
};

// What Init logs when neither book holds an address, so that a caller that
// registered nothing usable is not left waiting in silence: whether any were
// offered (and refused) or none at all.
const char* no_address_text(const FrontBook& fronts, const FrontBook& name_servers);

}  // namespace KIRVJQAPI
