/*
 * Sets up and takes down the process-wide state. The constructor resolves both ini paths from the
 * base directory, which the settings loads rely on; the last message and the trading day share one
 * lock and are handed out as copies.
 */
#include "desk_context.h"

#include <cstring>

#include "trader_spi.h"

namespace orv::desk {

DeskContext::DeskContext(std::string base_dir, DeskClock& clock) : m_base(std::move(base_dir)), m_clock(clock) {
  config.config_ini = path(".\\config.ini");
  config.address_ini = path(".\\address.ini");
}

DeskContext::~DeskContext() {
  // Done while every member is still alive; implicit destruction would reach requests, state and
  // md only after the stores declared below them.
  requests.release();
  state.reset();
  md.release();
  forget_password();
}

void DeskContext::set_last_message(std::string text) {
  std::lock_guard<std::mutex> lock(m_text_lock);
  m_last_message = std::move(text);
}

std::string DeskContext::last_message() const {
  std::lock_guard<std::mutex> lock(m_text_lock);
  return m_last_message;
}

void DeskContext::set_trading_day(std::string day) {
  if (day.size() > 8) day.resize(8);
  std::lock_guard<std::mutex> lock(m_text_lock);
  m_trading_day = std::move(day);
}

std::string DeskContext::trading_day() const {
  std::lock_guard<std::mutex> lock(m_text_lock);
  return m_trading_day;
}

void DeskContext::forget_password() {
  // volatile so the zeroing is not optimised away.
  volatile char* p = password.data();
  for (size_t i = 0; i < password.size(); ++i) p[i] = 0;
  password.clear();
}

}  // namespace orv::desk
