// Public (framework). An ordered list of pointers to entries it does not own.
//
// Thread contract: one thread at a time, the owner's.
#pragma once

namespace KirvBase {

class LinkedList {
 public:
  struct Node {
    void* item;
    Node* previous;
    Node* next;
  };

  LinkedList() = default;
  ~LinkedList() { clear(); }
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  Node* push_back(void* item);
  // Frees the nodes, not the items: their owner frees those first.
  void clear() noexcept;

  int count() const noexcept { return m_count; }
  Node* head() const noexcept { return m_head; }
  Node* tail() const noexcept { return m_tail; }

 private:
  int m_count = 0;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
};

}  // namespace KirvBase
