#include "recordcopy.h"

#include <map>
#include <mutex>
#include <utility>

namespace KirvTest {

namespace {

struct Step {
  std::int32_t src;
  std::int32_t dst;
  std::int32_t size;  // bytes to copy
  bool text;          // dst gets a NUL at its last byte
  std::int32_t dst_size;
};

using Plan = std::vector<Step>;

Plan make_plan(const QvexFieldDescriptor& s, const QvexFieldDescriptor& d) {
  Plan plan;
  for (int i = 0; i < d.m_member_count; ++i) {
    const auto& dm = d.m_members[i];
    const auto* sm = find_member(s, dm.field_name);
    if (!sm || sm->type != dm.type) continue;
    const bool text = dm.type == KirvBase::DT_STRING;
    if (!text && sm->size != dm.size) continue;
    plan.push_back({sm->offset, dm.offset, sm->size < dm.size ? sm->size : dm.size, text, dm.size});
  }
  return plan;
}

const Plan& plan_for(const QvexFieldDescriptor& s, const QvexFieldDescriptor& d) {
  static std::mutex mu;
  static std::map<std::pair<const void*, const void*>, Plan> plans;
  std::lock_guard<std::mutex> lock(mu);
  auto it = plans.find({&s, &d});
  if (it == plans.end()) it = plans.emplace(std::make_pair(&s, &d), make_plan(s, d)).first;
  return it->second;  // map nodes do not move
}

}  // namespace

const QvexFieldDescriptor::Member* find_member(const QvexFieldDescriptor& desc, std::string_view name) {
  for (int i = 0; i < desc.m_member_count; ++i) {
    const auto& m = desc.m_members[i];
    if (name == std::string_view(m.field_name, strnlen(m.field_name, sizeof m.field_name))) return &m;
  }
  return nullptr;
}

void copy_by_name(const QvexFieldDescriptor& sd, const void* src, const QvexFieldDescriptor& dd, void* dst) {
  const auto* s = static_cast<const char*>(src);
  auto* d = static_cast<char*>(dst);
  for (const Step& step : plan_for(sd, dd)) {
    if (step.text) {
      const std::int32_t n = static_cast<std::int32_t>(strnlen(s + step.src, step.size));
      const std::int32_t keep = n < step.dst_size - 1 ? n : step.dst_size - 1;
      std::memcpy(d + step.dst, s + step.src, keep);
      std::memset(d + step.dst + keep, 0, step.dst_size - keep);
    } else {
      std::memcpy(d + step.dst, s + step.src, step.size);
    }
  }
}

void set_text(const QvexFieldDescriptor& desc, void* rec, std::string_view name, std::string_view text) {
  const auto* m = find_member(desc, name);
  if (!m || m->type != KirvBase::DT_STRING) return;
  char* p = static_cast<char*>(rec) + m->offset;
  const std::size_t n = text.size() < static_cast<std::size_t>(m->size - 1) ? text.size() : m->size - 1;
  std::memcpy(p, text.data(), n);
  std::memset(p + n, 0, m->size - n);
}

void set_char(const QvexFieldDescriptor& desc, void* rec, std::string_view name, char value) {
  const auto* m = find_member(desc, name);
  if (m && m->size == 1) static_cast<char*>(rec)[m->offset] = value;
}

void set_int(const QvexFieldDescriptor& desc, void* rec, std::string_view name, std::int32_t value) {
  const auto* m = find_member(desc, name);
  if (m && m->type == KirvBase::DT_INT32) std::memcpy(static_cast<char*>(rec) + m->offset, &value, 4);
}

void set_double(const QvexFieldDescriptor& desc, void* rec, std::string_view name, double value) {
  const auto* m = find_member(desc, name);
  if (m && m->type == KirvBase::DT_DOUBLE) std::memcpy(static_cast<char*>(rec) + m->offset, &value, 8);
}

std::int32_t get_int(const QvexFieldDescriptor& desc, const void* rec, std::string_view name) {
  const auto* m = find_member(desc, name);
  std::int32_t v = 0;
  if (m && m->type == KirvBase::DT_INT32) std::memcpy(&v, static_cast<const char*>(rec) + m->offset, 4);
  return v;
}

std::string_view get_text(const QvexFieldDescriptor& desc, const void* rec, std::string_view name) {
  const auto* m = find_member(desc, name);
  if (!m || m->type != KirvBase::DT_STRING) return {};
  const char* p = static_cast<const char*>(rec) + m->offset;
  return std::string_view(p, strnlen(p, m->size));
}

}  // namespace KirvTest
