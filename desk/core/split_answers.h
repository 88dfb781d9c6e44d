// Public. SplitAnswers: the children of an order the send split into
// several, and the front's answer to each, so that a refused child is told
// with its whole order: how many children went out, how many the front
// refused and why, how many it took. Without this the trader sees the
// filled children and, of the refused ones, one line that the next report
// may replace.
//
// Thread contract: any thread (one lock). The order send opens a split,
// adds its children and closes it on the GUI thread; the trader callback
// thread reports the answers.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv::desk {

struct SplitSummary {
  std::string code;
  int children = 0;  // went out so far
  int refused = 0;
  long long refused_volume = 0;
  int taken = 0;
  long long taken_volume = 0;
  std::vector<std::string> reasons;  // each refusal's text once, GBK
  int pending() const { return children - refused - taken; }
};

// GBK, what was refused and why first (a narrow status pane shows them):
// "被拒绝R笔共X张: <reason>[/<reason>...], 拆单N笔, 已受理T笔共Y张[, 待答复P笔]".
std::string split_summary_text(const SplitSummary& s);

class SplitAnswers {
 public:
  // A new split of an order for `code`; its id.
  int open(const std::string& code);
  // A child about to go out (its answer may come before the call returns).
  void sent(int split, int order_ref, int volume);
  // A child whose request did not go out: no answer will come for it.
  void unsent(int split, int order_ref);
  // The split has sent all it will.
  void close(int split);
  // The front's answer to an order request, `refusal` its error text (GBK;
  // empty when taken). The summary of the split the order belongs to, when
  // that split has two children or more and one of them was refused.
  std::optional<SplitSummary> answered(int order_ref, const std::string& refusal);
  std::size_t open_splits() const;

 private:
  enum class Answer { pending, taken, refused };
  struct Child {
    int volume = 0;
    Answer answer = Answer::pending;
  };
  struct Split {
    int id = 0;
    SplitSummary summary;
    std::map<int, Child> children;  // by OrderRef
    bool closed = false;
    bool done() const { return closed && summary.pending() == 0; }
  };
  Split* find(int split);

  // Splits whose answers never all come (a lost link) are let go oldest first.
  static constexpr std::size_t kKept = 16;
  mutable std::mutex m_lock;
  std::deque<Split> m_splits;  // oldest first
  int m_next = 0;
};

}  // namespace orv::desk
