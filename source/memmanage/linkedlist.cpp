/*
 * Appends nodes to a doubly linked list and frees them from the tail backwards.
 */
#include "linkedlist.h"

namespace KirvBase {

LinkedList::Node* LinkedList::push_back(void* item) {
  Node* node = new Node{item, m_tail, nullptr};
  if (m_tail != nullptr) {
    m_tail->next = node;
  } else {
    m_head = node;
  }
  m_tail = node;
  ++m_count;
  return node;
}

void LinkedList::clear() noexcept {
  while (m_count > 0) {
    Node* node = m_tail;
    m_tail = node->previous;
    if (m_tail != nullptr) m_tail->next = nullptr;
    delete node;
    --m_count;
  }
  // The loop brings m_tail to null by itself but leaves m_head on a freed node.
  m_head = nullptr;
}

}  // namespace KirvBase
