// Internal (framework). Doubly linked lists threaded through the m_prev and
// m_next members of the objects a reactor serves (timers, handlers,
// channels). Not thread-safe: only the owning reactor's thread touches them.
#pragma once

namespace KirvBase {

// The nodes keep their links private and befriend this.
struct IntrusiveList {
  // tail may be null for a list that keeps none.
  template <typename Node>
  static void link_head(Node* node, Node*& head, Node** tail) {
    node->m_prev = nullptr;
    node->m_next = head;
    if (head != nullptr)
      head->m_prev = node;
    else if (tail != nullptr)
      *tail = node;
    head = node;
  }

  template <typename Node>
  static void link_tail(Node* node, Node*& head, Node*& tail) {
    node->m_next = nullptr;
    node->m_prev = tail;
    if (tail != nullptr)
      tail->m_next = node;
    else
      head = node;
    tail = node;
  }

  // Unlinks node when it is in the list (tail may be null), moving a walk that
  // was to visit it next on to its successor. Compares pointers only until
  // found, so a stale pointer is harmless.
  template <typename Node>
  static bool unlink(Node* node, Node*& head, Node** tail, Node*& walk_next) {
    Node* found = head;
    while (found != nullptr && found != node) found = found->m_next;
    if (found == nullptr) return false;
    if (walk_next == node) walk_next = node->m_next;
    if (node->m_prev != nullptr)
      node->m_prev->m_next = node->m_next;
    else
      head = node->m_next;
    if (node->m_next != nullptr)
      node->m_next->m_prev = node->m_prev;
    else if (tail != nullptr)
      *tail = node->m_prev;
    node->m_prev = node->m_next = nullptr;
    return true;
  }
};

}  // namespace KirvBase
