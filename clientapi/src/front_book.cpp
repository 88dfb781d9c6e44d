/*
 * Keeps the list of usable front addresses and hands them out in turn, starting over after the
 * last. Comma-separated texts are split and checked on entry, so what next gives out has passed
 * the URL and IPv4 checks; refusals are only logged and counted. One mutex guards the entries, the
 * refusal count and the turn, and it is recursive because take calls add while holding it.
 */
#include "front_book.h"

#include <cstring>

#include "api_text.h"
#include "os_socket.h"
#include "url.h"

namespace KIRVJQAPI {

FrontBook::FrontBook(const char* what, LibraryLog log) : m_what(what), m_log(log) {}

void FrontBook::add_piece(const char* piece, std::size_t length) {
  const std::string text(piece, length);
  KirvBase::Url url(text.c_str());
  std::uint32_t address = 0;
  if (!url.valid()) {
    m_log("%s address \"%s\" refused: %s", m_what, text.c_str(), url.error());
    ++m_refused;
  } else if (!KirvBase::platform::parse_ipv4(url.host(), address)) {
    // The connection dials dotted IPv4 text only: a name kept here would
    // never be dialled, and the caller would wait for nothing.
    m_log("%s address \"%s\" refused: %s", m_what, text.c_str(), kNotDottedIpv4);
    ++m_refused;
  } else {
    Entry entry{text, {}};
    jq_set_text(entry.address.host, url.host());
    entry.address.port = url.port();
    m_entries.push_back(std::move(entry));
  }
}

int FrontBook::add(const char* text) {
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  std::size_t usable = length < kTextLimit ? length : kTextLimit;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // An overlong list is cut at the last comma within the limit, so no address is registered in
  // part. Without such a comma nothing is registered. The cut counts as one refusal, however many
  // addresses it drops.
  if (length > kTextLimit) {
    while (usable > 0 && text[usable] != ',') --usable;
    m_log("%s list longer than %zu characters: only the addresses before character %zu are registered", m_what,
          kTextLimit, usable);
    ++m_refused;
  }
  const std::size_t before = m_entries.size();
  std::size_t start = 0;
  while (start < usable) {
    std::size_t end = start;
    while (end < usable && text[end] != ',') ++end;
    // Empty pieces, as between two commas, are skipped and not counted as refused.
    if (end > start) add_piece(text + start, end - start);
    start = end + 1;
  }
  return static_cast<int>(m_entries.size() - before);
}

int FrontBook::take(const ChosenFronts& chosen) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int added = 0;
  for (std::size_t i = 0; i < chosen.fronts.size(); ++i) {
    const int before = static_cast<int>(m_entries.size());
    const int n = add(chosen.fronts[i].c_str());
    // first_reached counts in the chosen list, m_next in the book. With 2 entries in the book and
    // the first of three chosen refused, the third lands at index 3. If the reached one is itself
    // refused, the turn stays as it was.
    if (static_cast<int>(i) == chosen.first_reached && n > 0) m_next = before;
    added += n;
  }
  return added;
}

int FrontBook::count() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<int>(m_entries.size());
}

int FrontBook::refused() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_refused;
}

std::vector<std::string> FrontBook::texts() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> out;
  out.reserve(m_entries.size());
  for (const Entry& e : m_entries) out.push_back(e.text);
  return out;
}

bool FrontBook::next(FrontAddress& out) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_entries.empty()) return false;
  const int index = m_next % static_cast<int>(m_entries.size());
  // Stored without wrapping: after the last of 2 fronts it is 2, which gives index 0 next time, or
  // the new front if a third was added meanwhile.
  m_next = index + 1;
  out = m_entries[static_cast<std::size_t>(index)].address;
  return true;
}

int FrontBook::position() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_next;
}

const char* no_address_text(const FrontBook& fronts, const FrontBook& name_servers) {
  // Null means that at least one address can be used, even if others were refused.
  if (fronts.count() > 0 || name_servers.count() > 0) return nullptr;
  if (fronts.refused() > 0 || name_servers.refused() > 0) return kInitNoUsableAddress;
  return kInitNoAddress;
}

}  // namespace KIRVJQAPI
