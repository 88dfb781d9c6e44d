#include "desk_context.h"

namespace orv::desk {

DeskContext::DeskContext(std::string base_dir, DeskClock& clock) : m_base(std::move(base_dir)), m_clock(clock) {
  config.config_ini = path(".\\config.ini");
  config.address_ini = path(".\\address.ini");
}

DeskContext::~DeskContext() { md.release(); }

}  // namespace orv::desk
