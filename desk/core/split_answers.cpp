/*
 * Gathers the answers to the child orders of a split order into one running summary. open() gives
 * the split's number, sent() registers a child by its order reference, answered() scores it and
 * close() ends the list of children. sent() has to precede a child's answer, which otherwise finds
 * no child and is not counted. One lock guards the list of splits.
 */
#include "split_answers.h"

#include <algorithm>

#include "desk_util.h"
#include "gbk.h"

namespace orv::desk {

std::string split_summary_text(const SplitSummary& s) {
  std::string reasons;
  for (const std::string& r : s.reasons) reasons += (reasons.empty() ? "" : "/") + r;
  std::string text = strf(GBK("被拒绝%d笔共%lld张: "), s.refused, s.refused_volume) + reasons +
                     strf(GBK(", 拆单%d笔, 已受理%d笔共%lld张"), s.children, s.taken, s.taken_volume);
  if (s.pending() > 0) text += strf(GBK(", 待答复%d笔"), s.pending());
  return text;
}

// The caller holds m_lock, and the pointer must not be used once its split is erased.
SplitAnswers::Split* SplitAnswers::find(int split) {
  for (Split& s : m_splits)
    if (s.id == split) return &s;
  return nullptr;
}

int SplitAnswers::open(const std::string& code) {
  std::lock_guard<std::mutex> lock(m_lock);
  // At the limit the oldest split goes even if answers are outstanding; calls with its number then
  // do nothing.
  if (m_splits.size() >= kKept) m_splits.pop_front();
  Split s;
  s.id = ++m_next;
  s.summary.code = code;
  m_splits.push_back(std::move(s));
  return m_next;
}

void SplitAnswers::sent(int split, int order_ref, int volume) {
  std::lock_guard<std::mutex> lock(m_lock);
  Split* s = find(split);
  // A repeated reference keeps its first volume and answer and is not counted twice.
  if (!s || !s->children.emplace(order_ref, Child{volume, Answer::pending}).second) return;
  ++s->summary.children;
}

void SplitAnswers::unsent(int split, int order_ref) {
  std::lock_guard<std::mutex> lock(m_lock);
  Split* s = find(split);
  if (!s) return;
  auto it = s->children.find(order_ref);
  // An answered child stays, as its volume is already in the totals.
  if (it == s->children.end() || it->second.answer != Answer::pending) return;
  s->children.erase(it);
  --s->summary.children;
}

void SplitAnswers::close(int split) {
  std::lock_guard<std::mutex> lock(m_lock);
  Split* s = find(split);
  if (!s) return;
  s->closed = true;
  // All answers may have come before close(), with none left to drop the split, so it is swept
  // here too.
  m_splits.erase(std::remove_if(m_splits.begin(), m_splits.end(), [](const Split& x) { return x.done(); }),
                 m_splits.end());
}

std::optional<SplitSummary> SplitAnswers::answered(int order_ref, const std::string& refusal) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto it = m_splits.rbegin(); it != m_splits.rend(); ++it) {
    auto child = it->children.find(order_ref);
    if (child == it->children.end()) continue;
    SplitSummary& sum = it->summary;
    // A repeated answer changes no count but can still return the summary.
    if (child->second.answer == Answer::pending) {
      if (refusal.empty()) {
        child->second.answer = Answer::taken;
        ++sum.taken;
        sum.taken_volume += child->second.volume;
      } else {
        child->second.answer = Answer::refused;
        ++sum.refused;
        sum.refused_volume += child->second.volume;
        if (std::find(sum.reasons.begin(), sum.reasons.end(), refusal) == sum.reasons.end())
          sum.reasons.push_back(refusal);
      }
    }
    std::optional<SplitSummary> out;
    // Copied before the erase below, since sum refers into the split.
    if (sum.children >= 2 && sum.refused > 0) out = sum;
    // std::next(it).base() points at the same element as the reverse iterator; it.base() would
    // point one past it.
    if (it->done()) m_splits.erase(std::next(it).base());
    return out;
  }
  return std::nullopt;
}

std::size_t SplitAnswers::open_splits() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_splits.size();
}

}  // namespace orv::desk
